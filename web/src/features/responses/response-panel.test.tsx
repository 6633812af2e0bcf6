import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { ApplicationServicesProvider, type ApplicationServices } from "@/services";
import type { ExchangeTimeline, InlineResponse } from "@/engine/http/exchange";
import { bytesToBase64 } from "@/lib/base64";
import { ResponsePendingPanel } from "./pending-panels";
import { PREVIEW_CONTENT_SECURITY_POLICY } from "./preview-policy";
import { ResponsePanel } from "./response-panel";
import { ResponseTracingProvider } from "./response-tracing";

const TIMELINE: ExchangeTimeline = {
  startedAtMs: 1_700_000_000_000,
  prepareMs: 2,
  waitingMs: 30,
  downloadMs: 8,
  completedAtMs: 1_700_000_000_040,
  request: {
    url: "https://api.test/items?page=2",
    method: "POST",
    headers: [
      ["Authorization", "Bearer xyz"],
      ["X-API-Key", "k-123"],
      ["Cookie", "a=1; b=2"],
    ],
    bodyBase64: null,
  },
  displayRequest: {
    url: "https://api.test/items?page=2",
    method: "POST",
    headers: [["Authorization", "Bearer ••••••••"]],
    bodyBase64: null,
  },
  followRedirects: true,
  usesCookieJar: false,
  timeoutMs: 60_000,
};

function inline(text: string, headers: Array<[string, string]>): InlineResponse {
  const bytes = new TextEncoder().encode(text);
  return {
    url: "https://api.test/items",
    status: 200,
    statusText: "OK",
    headers,
    bodyBase64: bytesToBase64(bytes),
    text,
    size: bytes.length,
    durationMs: 40,
    timeline: TIMELINE,
  };
}

function withServices(ui: ReactNode) {
  const services = {
    downloads: { saveInlineResponse: vi.fn(async () => null) },
    responseContent: {},
  } as unknown as ApplicationServices;
  return render(<ApplicationServicesProvider services={services}>{ui}</ApplicationServicesProvider>);
}

const tabNames = () => screen.getAllByRole("tab").map((tab) => tab.textContent);

describe("ResponsePanel", () => {
  it("puts the GraphQL errors tab after Response and shows the data member as Data", async () => {
    const response = inline('{"data":{"a":1},"errors":[{"message":"x"}, 5]}', [["content-type", "application/json"]]);
    withServices(<ResponsePanel response={response} graphql />);
    expect(tabNames()).toEqual(["Response", "Errors1", "Headers1", "Cookie0", "Timeline", "Request"]);
    expect(screen.getByText("GraphQL errors 1")).toBeInTheDocument();
    const data = screen.getByRole("button", { name: "Data", pressed: true });
    expect(data).toBeInTheDocument();
    await waitFor(() => expect(document.querySelector(".cm-content")?.textContent).toContain('"a": 1'));
    expect(document.querySelector(".cm-content")?.textContent).not.toContain("errors");
    fireEvent.click(screen.getByRole("tab", { name: /Errors/ }));
    expect(screen.getByText("x")).toBeInTheDocument();
  });

  it("opens find with Control-F on Headers and counts matches there, not on Cookie", async () => {
    const response = inline("ok", [
      ["x-one", "needle"],
      ["x-two", "Needle and NEEDLE"],
      ["set-cookie", "sid=abc; Path=/"],
    ]);
    withServices(<ResponsePanel response={response} />);
    fireEvent.click(screen.getByRole("tab", { name: /Cookie/ }));
    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    expect(screen.queryByRole("textbox", { name: "Find in response" })).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole("tab", { name: /Headers/ }));
    fireEvent.keyDown(window, { key: "f", ctrlKey: true });
    const input = await screen.findByRole("textbox", { name: "Find in response" });
    fireEvent.change(input, { target: { value: "needle" } });
    await waitFor(() => expect(screen.getByText("1/3")).toBeInTheDocument());
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(screen.getByText("2/3")).toBeInTheDocument());
    fireEvent.keyDown(input, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(input, { key: "Enter", shiftKey: true });
    await waitFor(() => expect(screen.getByText("3/3")).toBeInTheDocument());
    fireEvent.keyDown(input, { key: "Escape" });
    expect(screen.queryByRole("textbox", { name: "Find in response" })).not.toBeInTheDocument();
  });

  it("disables Trace for a history entry and falls back to Response without a provider", () => {
    const response = inline("ok", []);
    const { unmount } = withServices(<ResponsePanel response={response} historyEntryId="h1" />);
    const trace = screen.getByRole("tab", { name: /Trace/ });
    expect(trace).toBeDisabled();
    expect(trace).toHaveAttribute("title", "Tracing is unavailable for historical executions");
    unmount();
    withServices(<ResponsePanel response={response} />);
    expect(screen.queryByRole("tab", { name: /Trace/ })).not.toBeInTheDocument();
    expect(screen.getByRole("tab", { name: /Response/ })).toHaveAttribute("aria-selected", "true");
  });

  it("shows the trace lookup for a traced request in a workspace", () => {
    const renderLookup = vi.fn(() => <p>lookup</p>);
    withServices(
      <ResponseTracingProvider
        value={{ hasProvider: true, request: { enabled: true, integrationId: "j1" }, renderLookup }}
      >
        <ResponsePanel response={inline("ok", [])} workspaceId="w" documentId="d" />
      </ResponseTracingProvider>,
    );
    fireEvent.click(screen.getByRole("tab", { name: /Trace/ }));
    expect(screen.getByText("lookup")).toBeInTheDocument();
    expect(renderLookup).toHaveBeenCalledWith(
      expect.objectContaining({
        workspaceId: "w",
        documentId: "d",
        startedAtMs: TIMELINE.startedAtMs,
        integrationId: "j1",
      }),
    );
  });

  it("previews HTML in a frame with no permissions and the policy first in its head", () => {
    const html =
      '<!-- <head> --><html><head><link rel="stylesheet" href="http://127.0.0.1:9/a.css"></head><body>hi</body></html>';
    withServices(<ResponsePanel response={inline(html, [["content-type", "text/html"]])} />);
    expect(screen.getByRole("button", { name: "Preview" })).toBeInTheDocument();
    const frame = screen.getByTitle("HTML response preview");
    expect(frame).toHaveAttribute("sandbox", "");
    expect(frame).toHaveAttribute("referrerpolicy", "no-referrer");
    const document = new DOMParser().parseFromString(frame.getAttribute("srcdoc")!, "text/html");
    expect(document.head.firstElementChild?.getAttribute("content")).toBe(PREVIEW_CONTENT_SECURITY_POLICY);
    expect(screen.getByRole("button", { name: /Download/ })).toBeInTheDocument();
  });

  it("masks secrets in the timeline and the request until they are revealed", async () => {
    withServices(<ResponsePanel response={inline("ok", [["set-cookie", "sid=abc; HttpOnly"]])} />);
    fireEvent.click(screen.getByRole("tab", { name: /Timeline/ }));
    const log = screen.getByRole("log", { name: "Network timeline log" });
    expect(within(log).getByText("Authorization: Bearer ••••••••")).toBeInTheDocument();
    expect(within(log).getByText("X-API-Key: ••••••••")).toBeInTheDocument();
    expect(within(log).getByText("Cookie: a=••••••••; b=••••••••")).toBeInTheDocument();
    expect(within(log).getByText("set-cookie: sid=••••••••; HttpOnly")).toBeInTheDocument();
    expect(within(log).getByText("Connecting to api.test:443...")).toBeInTheDocument();
    expect(screen.getByText("40 ms until response ready")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("tab", { name: /Request/ }));
    const viewer = () => document.querySelector(".cm-content")?.textContent ?? "";
    await waitFor(() => expect(viewer()).toContain("POST /items?page=2 HTTP/1.1"));
    expect(viewer()).toContain("Host: api.test");
    expect(viewer()).not.toContain("xyz");
    fireEvent.click(screen.getByRole("button", { name: "Reveal request secrets" }));
    await waitFor(() => expect(viewer()).toContain("Bearer xyz"));
    expect(screen.getByRole("button", { name: "Hide request secrets" })).toBeInTheDocument();
  });

  it("shows a historical response whose start no date can hold, with a placeholder in the timeline", () => {
    const response = { ...inline("ok", []), timeline: { ...TIMELINE, startedAtMs: 1e17, completedAtMs: 1e17 + 40 } };
    withServices(<ResponsePanel response={response} historyEntryId="h1" historyStartedAt={1e17} />);
    fireEvent.click(screen.getByRole("tab", { name: /Timeline/ }));
    const log = screen.getByRole("log", { name: "Network timeline log" });
    expect(within(log).getByText("Current time is Unknown date")).toBeInTheDocument();
  });

  it("shortens huge strings of a large JSON body in Pretty, and says so", async () => {
    const body = JSON.stringify({ big: "q".repeat(20_000), rest: "r".repeat(290_000).split("").join("") });
    withServices(<ResponsePanel response={inline(body, [["content-type", "application/json"]])} />);
    expect(
      await screen.findByText(
        "2 large JSON values are shortened in the preview. Raw and Copy use the complete response.",
      ),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Raw" }));
    expect(screen.queryByText(/shortened in the preview/)).not.toBeInTheDocument();
  });

  it("filters an inline JSON body with a jq query and reports query errors", async () => {
    withServices(<ResponsePanel response={inline('{"items":[1,2,3]}', [["content-type", "application/json"]])} />);
    const query = screen.getByRole("combobox", { name: "jq response query" });
    fireEvent.change(query, { target: { value: ".items | length" } });
    expect(await screen.findByText("Showing filtered result.")).toBeInTheDocument();
    await waitFor(() => expect(document.querySelector(".cm-content")?.textContent).toBe("3"));
    fireEvent.change(query, { target: { value: ".items | length | keys" } });
    expect(await screen.findByRole("alert")).toHaveTextContent("keys requires an array or object.");
  });
});

describe("ResponsePendingPanel", () => {
  it("shows the download progress and cancels on Escape", () => {
    const onCancel = vi.fn();
    render(
      <ResponsePendingPanel
        onCancel={onCancel}
        elapsed={12.34}
        progress={{ receivedBytes: 3_355_443, totalBytes: 10_485_760 }}
      />,
    );
    expect(screen.getByRole("status")).toHaveTextContent("Downloading 3.2 MiB / 10.0 MiB…");
    expect(screen.getByText("12.3 ms")).toBeInTheDocument();
    expect(screen.getAllByRole("tab").every((tab) => (tab as HTMLButtonElement).disabled)).toBe(true);
    act(() => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
