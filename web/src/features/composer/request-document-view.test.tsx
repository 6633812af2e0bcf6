import "fake-indexeddb/auto";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ComponentProps } from "react";
import type { HistoryExecution } from "@/features/persistence";
import { loadCookieJars } from "@/engine";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
} from "@/engine/http/testing/loopback";
import { completeApplicationServices, createBrowserPreviewServices } from "@/app/services";
import { LoopbackRequestView } from "./testing/loopback-view";

// The jars here hold the cookie library from the start, as they do once it has arrived.
beforeAll(() => loadCookieJars());

let server: LoopbackServer;
beforeAll(async () => {
  server = await startLoopbackServer();
  server.route("/echo", (received) => ({ status: 201, body: `echo ${received.method} ${received.url}` }));
  server.route("/slow", { status: 200, body: "late", delayMs: 20_000 });
});
afterAll(() => server.close());

function Harness(props: Omit<ComponentProps<typeof LoopbackRequestView>, "origin">) {
  return <LoopbackRequestView origin={server.origin} {...props} />;
}

describe("RequestDocumentView against a loopback server", () => {
  it("marks an empty URL, sends with variables, records once, and cancels a slow request", async () => {
    const user = userEvent.setup({ delay: null });
    const history: HistoryExecution[] = [];
    render(<Harness history={history} />);
    const url = screen.getByLabelText("Request URL");

    await user.click(screen.getByRole("button", { name: "Send" }));
    expect(url).toHaveAttribute("aria-invalid", "true");
    expect(url).toHaveFocus();
    expect(history).toEqual([]);

    await user.type(url, "{{{{host}}/echo?x=1");
    await user.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(screen.getByTestId("response")).toHaveTextContent("201 echo GET /echo?x=1"));
    await waitFor(() => expect(history).toHaveLength(1));
    expect(history[0]).toMatchObject({ outcome: "response", documentId: "d", name: "Echo", error: "" });
    expect((history[0]!.editor as Request).url).toBe("{{host}}/echo?x=1");

    await user.clear(url);
    await user.type(url, "{{{{host}}/slow");
    await user.click(screen.getByRole("button", { name: "Send" }));
    await screen.findByRole("button", { name: /Request running/ });
    await waitFor(() => expect(server.received.some((received) => received.url === "/slow")).toBe(true));
    await act(async () => {
      await user.keyboard("{Escape}");
    });
    await screen.findByRole("button", { name: "Send" });
    await waitFor(() => expect(history).toHaveLength(2));
    expect(history[1]).toMatchObject({ outcome: "cancelled", error: "Request canceled." });
    // The cancel is said in place of the earlier response, which answered another URL.
    expect(await screen.findByText("Request canceled.")).toBeVisible();
    expect(screen.queryByTestId("response")).toBeNull();
  });
});

describe("the split layouts", () => {
  it.each([
    ["horizontal", "col", "horizontal"],
    ["vertical", "row", "vertical"],
  ] as const)("%s puts the request %s-wise with a %s divider", (layout, direction, divider) => {
    render(<Harness history={[]} layout={layout} />);
    const separator = screen.getByRole("separator", { name: "Resize Request editor and Response viewer" });
    // "Request above response" stacks them: one column, a horizontal divider moved up and down.
    expect(separator.parentElement).toHaveClass(`flex-${direction}`);
    expect(separator).toHaveAttribute("aria-orientation", divider);
  });
});

describe("the request's token runtime", () => {
  it("lives as long as the document: a browser sign-in keeps waiting while another section is shown", async () => {
    const cancelled: string[] = [];
    let answer: ((code: string) => void) | undefined;
    const preview = createBrowserPreviewServices();
    const store = new MemoryContentStore();
    const services = completeApplicationServices({
      ...preview,
      httpTransport: loopbackTransport(store),
      responseContent: store as never,
      oauthCallback: {
        authorize: () => new Promise((resolve) => (answer = resolve)),
        cancel: async (sessionId: string) => void cancelled.push(sessionId),
      },
    });
    render(<Harness history={[]} services={services} />);
    fireEvent.click(screen.getByRole("tab", { name: "Auth" }));
    fireEvent.click(screen.getByRole("tab", { name: "OAuth 2.0" }));
    fireEvent.click(screen.getByRole("combobox", { name: "OAuth grant type" }));
    fireEvent.click(await screen.findByRole("option", { name: "Authorization Code + PKCE" }));
    fireEvent.change(screen.getByLabelText("Authorization URL"), { target: { value: `${server.origin}/authorize` } });
    fireEvent.change(screen.getByLabelText("Token URL"), { target: { value: `${server.origin}/token` } });
    fireEvent.change(screen.getByLabelText("Client ID"), { target: { value: "app" } });
    fireEvent.click(screen.getByRole("button", { name: "Authorize & use token" }));

    fireEvent.click(screen.getByRole("tab", { name: "Body" }));
    fireEvent.click(screen.getByRole("tab", { name: /^Auth/ }));
    expect(screen.getByRole("button", { name: "Waiting for authorization…" })).toBeDisabled();
    expect(cancelled).toEqual([]);
    await waitFor(() => expect(answer).toBeDefined());
    await act(async () => answer!("code-1"));
    // The token endpoint of this server answers 404: the failure reaches the panel, so the run was still the current one.
    expect(await screen.findByRole("alert")).toHaveTextContent("Token endpoint returned non-JSON (HTTP 404).");
  });
});
