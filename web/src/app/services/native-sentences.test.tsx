// A refused command reaches the user as the native half's own sentence, through the real bridge
// (a stubbed fetch answers as the shell does) and the screens that show the failure.
import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ApplicationServicesProvider } from "@/services";
import { RequestExecution } from "@/features/composer/request-execution";
import type { ContentExchange } from "@/engine/http/exchange";
import { DownloadResponseButton } from "@/features/responses/downloads";
import { createRequest } from "@/model/workspace";
import { completeApplicationServices, createDesktopServices, SHELL_BRIDGE } from "./index";

/** The shell's refusal of one command: status 400 and the sentence as a JSON string. */
function refusing(command: string, sentence: string) {
  vi.stubGlobal(
    "fetch",
    vi.fn(async (url: string) =>
      url.endsWith(`/${command}`)
        ? new Response(JSON.stringify(sentence), { status: 400, headers: { "content-type": "application/json" } })
        : new Response("null", { headers: { "content-type": "application/json" } }),
    ),
  );
}

const services = () => completeApplicationServices(createDesktopServices(SHELL_BRIDGE));

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("native sentences", () => {
  it("shows a refused start_http as its sentence on the request's session", async () => {
    const sentence = "Could not connect to 127.0.0.1:9: Connection refused.";
    refusing("start_http", sentence);
    const { httpTransport } = services();
    let error: string | undefined;
    const execution = new RequestExecution({
      send: (request) => httpTransport(request as never),
      onSessionChange: (patch) => {
        if (patch.error !== undefined) error = patch.error;
      },
      onProgress: () => {},
      onHistoryError: () => {},
    });
    const request = createRequest();
    execution.send({
      workspaceId: "w",
      documentId: "d",
      name: "Users",
      kind: "http",
      request,
      snapshot: request,
      authContext: {},
    });
    await vi.waitFor(() => expect(error).toBe(sentence));
  });

  it("shows a refused save of a stored body as its sentence", async () => {
    const sentence = "Cannot save /root/out.json: Permission denied.";
    refusing("response_content_save", sentence);
    const exchange = {
      response: { url: "http://127.0.0.1/out.json", headers: [["content-type", "application/json"]] },
      content: { id: "c1", byteLength: 2, complete: true, mediaType: "application/json" },
    } as unknown as ContentExchange;
    render(
      <ApplicationServicesProvider services={services()}>
        <DownloadResponseButton exchange={exchange} />
      </ApplicationServicesProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: /Download/ }));
    expect(await screen.findByRole("alert")).toHaveTextContent(sentence);
  });
});
