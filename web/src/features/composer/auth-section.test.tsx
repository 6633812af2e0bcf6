import "fake-indexeddb/auto";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { completeApplicationServices, createBrowserPreviewServices } from "@/app/services";
import { ApplicationServicesProvider } from "@/services";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
} from "@/engine/http/testing/loopback";
import type { WorkspaceRequestConfig } from "@/engine/http/effective-request";
import { createDefaultAuth, type AuthRecord } from "@/model/auth-defaults";
import { createRequest, type Request } from "@/model/workspace";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import { documentAuthContext } from "./dynamic-sending";
import { RequestComposer } from "./request-composer";
import type { RequestSectionId } from "./sections";

beforeAll(fillDomGaps);

/** The native sign-in: it waits for the test to play the browser, and a cancel ends it the way the bridge does. */
class HeldSignIn {
  calls: Array<Record<string, unknown>> = [];
  cancelled: string[] = [];
  private pending: Array<{ resolve: (code: string) => void; reject: (error: Error) => void }> = [];
  authorize = (call: Record<string, unknown>) => {
    this.calls.push(call);
    return new Promise<unknown>((resolve, reject) => this.pending.push({ resolve, reject }));
  };
  cancel = async (sessionId: string) => {
    this.cancelled.push(sessionId);
    this.pending.shift()?.reject(new Error("Authorization canceled."));
  };
  answer(code: string) {
    this.pending.shift()?.resolve(code);
  }
}

let provider: LoopbackServer;
let store: MemoryContentStore;
let signIn: HeldSignIn;
let issued: number;

beforeEach(async () => {
  provider = await startLoopbackServer();
  store = new MemoryContentStore();
  signIn = new HeldSignIn();
  issued = 0;
  provider.route("/token", () => ({
    headers: [["Content-Type", "application/json"]],
    body: JSON.stringify({ access_token: `tok-${++issued}`, token_type: "Bearer", expires_in: 3600 }),
    delayMs: 20,
  }));
});
afterEach(async () => {
  await provider.close();
});

function renderAuthTab(
  initial: Request = createRequest(),
  config: WorkspaceRequestConfig = { headers: [], auth: [] },
  onSourceAuthChange?: (id: string, auth: AuthRecord) => void,
) {
  const preview = createBrowserPreviewServices();
  const services = completeApplicationServices({
    ...preview,
    httpTransport: loopbackTransport(store),
    responseContent: store as never,
    oauthCallback: signIn,
  });
  let latest = initial;
  function Harness() {
    const [draft, setDraft] = useState(initial);
    const [section, setSection] = useState<RequestSectionId>("auth");
    latest = draft;
    return (
      <RequestComposer
        draft={draft}
        onDraftChange={setDraft}
        onSend={() => {}}
        sending={false}
        elapsed={0}
        authContext={documentAuthContext(draft, "http", config, "Team", {}, [], "doc-1")}
        activeSection={section}
        onSectionChange={setSection}
        urlInvalid={false}
        kind="http"
        workspaceConfig={config}
        onImportCurl={() => {}}
        onOpenCode={() => {}}
        onOpenLink={() => {}}
        onSourceAuthChange={onSourceAuthChange}
      />
    );
  }
  render(
    <ApplicationServicesProvider services={services}>
      <Harness />
    </ApplicationServicesProvider>,
  );
  return { latest: () => latest };
}

/** Types into the field and leaves it: the field writes what it holds then. */
const type = (label: string, value: string) => {
  const field = screen.getByLabelText(label);
  fireEvent.change(field, { target: { value } });
  fireEvent.blur(field);
};
const tokenStatus = () => screen.getByRole("status", { name: "Token status" });

async function choose(combobox: string, option: string) {
  fireEvent.click(screen.getByRole("combobox", { name: combobox }));
  fireEvent.click(await screen.findByRole("option", { name: option }));
}

describe("the request's Auth tab", () => {
  it("sets up client credentials, fetches a token into the request, renews it, and drops it when the client changes", async () => {
    const { latest } = renderAuthTab();
    fireEvent.click(screen.getByRole("tab", { name: "OAuth 2.0" }));
    expect(screen.getByRole("tabpanel", { name: "Request authentication" })).toBeInTheDocument();
    type("Token URL", `${provider.origin}/token`);
    type("Client ID", "app");
    type("Client Secret", "s3cret");
    expect(tokenStatus()).toHaveTextContent("Not authorized");

    fireEvent.click(screen.getByRole("button", { name: "Fetch & use token" }));
    expect(screen.getByRole("button", { name: "Fetching token…" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeInTheDocument();
    await waitFor(() => expect(tokenStatus()).toHaveTextContent("Expires in 60m"));
    expect(latest().auth.oauth2.token?.accessToken).toBe("tok-1");
    expect(screen.getByLabelText("OAuth access token")).toHaveValue("tok-1");
    expect(screen.getByText("Renews with client credentials")).toBeInTheDocument();
    expect(new URLSearchParams(provider.received[0]!.body.toString())).toEqual(
      new URLSearchParams({ grant_type: "client_credentials", client_id: "app", client_secret: "s3cret" }),
    );
    expect(store.bodies.size).toBe(0);

    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(latest().auth.oauth2.token?.accessToken).toBe("tok-2"));

    // Turning renewal off keeps the token; any other edit of the client drops it.
    fireEvent.click(screen.getByRole("checkbox", { name: "Refresh automatically" }));
    expect(latest().auth.oauth2).toMatchObject({ autoRefresh: false, token: { accessToken: "tok-2" } });
    type("Scopes", "read");
    expect(latest().auth.oauth2.token).toBeNull();
    expect(tokenStatus()).toHaveTextContent("Not authorized");
    expect(screen.queryByRole("button", { name: "Refresh" })).toBeNull();
  });

  it("authorizes in the browser, can be cancelled, and clears a token locally", async () => {
    const { latest } = renderAuthTab();
    fireEvent.click(screen.getByRole("tab", { name: "OAuth 2.0" }));
    await choose("OAuth grant type", "Authorization Code + PKCE");
    expect(screen.getByText("PKCE · S256")).toBeInTheDocument();
    expect(screen.getByText("optional")).toBeInTheDocument();
    expect(screen.getByLabelText("Callback URL")).toHaveValue("http://127.0.0.1:8976/oauth/callback");
    type("Authorization URL", `${provider.origin}/authorize`);
    type("Token URL", `${provider.origin}/token`);
    type("Client ID", "app");

    fireEvent.click(screen.getByRole("button", { name: "Authorize & use token" }));
    expect(screen.getByRole("button", { name: "Waiting for authorization…" })).toBeDisabled();
    await waitFor(() => expect(signIn.calls).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("alert")).toHaveTextContent("Token request canceled.");
    expect(signIn.cancelled).toEqual([signIn.calls[0]!.sessionId]);

    fireEvent.click(screen.getByRole("button", { name: "Authorize & use token" }));
    expect(screen.queryByRole("alert")).toBeNull();
    await waitFor(() => expect(signIn.calls).toHaveLength(2));
    await act(async () => signIn.answer("code-1"));
    await waitFor(() => expect(tokenStatus()).toHaveTextContent("Expires in 60m"));
    expect(new URLSearchParams(provider.received[0]!.body.toString()).get("code")).toBe("code-1");
    // A browser token without a refresh token cannot be renewed without the browser.
    expect(screen.getByText("No refresh token provided")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Refresh" })).toBeDisabled();

    fireEvent.click(screen.getByRole("button", { name: "Clear local token" }));
    expect(latest().auth.oauth2.token).toBeNull();
    expect(tokenStatus()).toHaveTextContent("Not authorized");
  });

  it("shows the provider's refusal as the runtime's error, and an edit clears it", async () => {
    provider.route("/token", {
      status: 400,
      headers: [["Content-Type", "application/json"]],
      body: '{"error":"invalid_grant"}',
    });
    renderAuthTab();
    fireEvent.click(screen.getByRole("tab", { name: "OAuth 2.0" }));
    type("Token URL", `${provider.origin}/token`);
    type("Client ID", "app");
    type("Client Secret", "s");
    fireEvent.click(screen.getByRole("button", { name: "Fetch & use token" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Token request failed (HTTP 400: invalid_grant). Check the grant, client credentials and scopes.",
    );
    type("Client ID", "other");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("None switches the workspace's authentication off for the request, Inherit switches it on", () => {
    const { latest } = renderAuthTab();
    fireEvent.click(screen.getByRole("tab", { name: "Inherit" }));
    expect(latest().workspace.authEnabled).toBe(true);
    expect(screen.getByRole("img", { name: "Auth: inherit" })).toHaveAttribute("title", "Inherit");
    fireEvent.click(screen.getByRole("tab", { name: "None" }));
    expect(latest().auth.type).toBe("none");
    expect(latest().workspace.authEnabled).toBe(false);
    expect(screen.getByText("No authentication")).toBeInTheDocument();
    expect(screen.queryByRole("img", { name: /^Auth: / })).toBeNull();
  });

  it("a request without auth of its own shows the workspace profile it inherits, and can pick another", async () => {
    const bearer = { ...createDefaultAuth(), type: "bearer" as const, bearer: { token: "t", prefix: "Bearer" } };
    const basic = { ...createDefaultAuth(), type: "basic" as const, basic: { username: "u", password: "p" } };
    const config: WorkspaceRequestConfig = {
      headers: [],
      auth: [
        { id: "p1", name: "Production", enabled: true, scope: "all", value: bearer },
        { id: "p2", name: "Staging", enabled: true, scope: "all", value: basic },
      ],
    };
    const { latest } = renderAuthTab(createRequest(), config);
    expect(screen.getByRole("tab", { name: "Inherit" })).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("status")).toHaveTextContent("Authentication inherited from Production · Bearer Token");
    expect(screen.getByRole("combobox", { name: "Inherit authentication from" })).toHaveTextContent("Production");
    await choose("Inherit authentication from", "Staging");
    expect(latest().auth).toMatchObject({ type: "inherit", inherit: { source: "workspace", profileId: "p2" } });
    expect(screen.getByRole("status")).toHaveTextContent("Authentication inherited from Staging · Basic Auth");
  });

  it("renews the token of an inherited profile by itself and hands it to the profile's owner", async () => {
    const base = createDefaultAuth();
    const shared: AuthRecord = {
      ...base,
      type: "oauth2",
      oauth2: {
        ...base.oauth2,
        tokenUrl: `${provider.origin}/token`,
        clientId: "app",
        clientSecret: "s",
        token: { accessToken: "old", tokenType: "Bearer", obtainedAt: Date.now(), expiresAt: Date.now() + 1_000 },
      },
    };
    const config: WorkspaceRequestConfig = {
      headers: [],
      auth: [{ id: "p1", name: "Partners", enabled: true, scope: "all", value: shared }],
    };
    const changes: Array<[string, AuthRecord]> = [];
    const { latest } = renderAuthTab(createRequest(), config, (id, auth) => changes.push([id, auth]));
    expect(screen.getByRole("status")).toHaveTextContent("Authentication inherited from Partners · OAuth 2.0");
    await waitFor(() => expect(changes).toHaveLength(1), { timeout: 5_000 });
    expect(changes[0]![0]).toBe("p1");
    expect(changes[0]![1].oauth2.token?.accessToken).toBe("tok-1");
    // The request keeps inheriting; the token is the profile's.
    expect(latest().auth.type).toBe("none");
    expect(latest().auth.oauth2.token).toBeNull();
  });
});
