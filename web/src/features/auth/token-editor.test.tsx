// The authentication editor with its real token runtime: a provider on 127.0.0.1, the transport
// that talks to it as the native side does, and a sign-in that answers as the bridge does.
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
  type Reply,
} from "@/engine/http/testing/loopback";
import { createDefaultAuth, type AuthRecord } from "@/model/auth-defaults";
import { fillDomGaps } from "@/ui/testing/dom-gaps";
import { AuthEditor } from "./auth-editor";
import type { AuthContext } from "@/engine/auth/auth-binding";
import { useOAuthTokenWith, type TokenServices } from "./use-oauth-token";

beforeAll(fillDomGaps);

let provider: LoopbackServer;
let tokenReply: Reply;

beforeAll(async () => {
  provider = await startLoopbackServer();
  provider.route("/token", () => tokenReply);
});
afterAll(() => provider.close());
beforeEach(() => {
  provider.received.length = 0;
});

const json = (status: number, body: unknown): Reply => ({
  status,
  headers: [["Content-Type", "application/json"]],
  body: JSON.stringify(body),
});

function services(): TokenServices {
  const store = new MemoryContentStore();
  return {
    httpTransport: loopbackTransport(store),
    responseContent: store,
    oauthCallback: {
      authorize: () => Promise.reject(new Error("Could not open the system browser.")),
      cancel: async () => null,
    },
  };
}

const clientCredentials = (changes: Partial<AuthRecord["oauth2"]> = {}): AuthRecord => {
  const auth = createDefaultAuth();
  return {
    ...auth,
    type: "oauth2",
    oauth2: {
      ...auth.oauth2,
      tokenUrl: `${provider.origin}/token`,
      clientId: "app",
      clientSecret: "s",
      autoRefresh: false,
      ...changes,
    },
  };
};

/** The editor as its owners mount it: the draft and the context as state, the runtime beside them. */
function mountEditor(initial: AuthRecord, context: AuthContext = {}, given: TokenServices = services()) {
  const seen = { auth: initial };
  function Editor() {
    const [draft, setDraft] = useState({ auth: initial });
    const [authContext, setAuthContext] = useState(context);
    const runtime = useOAuthTokenWith(given, draft, setDraft, authContext, setAuthContext);
    seen.auth = draft.auth;
    return (
      <AuthEditor
        auth={draft.auth}
        onAuthChange={(auth) => setDraft((current) => ({ ...current, auth }))}
        context={authContext}
        runtime={runtime}
      />
    );
  }
  render(<Editor />);
  return seen;
}

const tokenPanel = () => screen.getByRole("region", { name: "Access token" });

describe("a token whose lifetime reaches past any date", () => {
  it.each([1e13, 1e308, "9e99"])("expires_in %s shows the token panel with the latest date", async (lifetime) => {
    tokenReply = json(200, { access_token: "long-lived", token_type: "Bearer", expires_in: lifetime });
    const seen = mountEditor(clientCredentials());
    await userEvent.click(screen.getByRole("button", { name: "Fetch & use token" }));
    await waitFor(() => expect(seen.auth.oauth2.token?.accessToken).toBe("long-lived"));
    const panel = tokenPanel();
    expect(within(panel).getByRole("status", { name: "Token status" })).toHaveTextContent(/^Expires in \d+m$/);
    expect(panel.querySelector("time")?.getAttribute("dateTime")).toBe("9999-12-31T23:59:59.999Z");
    expect(seen.auth.oauth2.token?.expiresAt).toBe(Date.UTC(9999, 11, 31, 23, 59, 59, 999));
    // The rest of the form is still there to edit.
    expect(screen.getByLabelText("Client ID")).toHaveValue("app");
  });
});

describe("a request inheriting a browser sign-in profile", () => {
  const profile = (): AuthRecord =>
    clientCredentials({
      grantType: "authorization_code",
      authorizationUrl: `${provider.origin}/authorize`,
      clientSecret: "",
    });
  const inheriting: AuthRecord = {
    ...createDefaultAuth(),
    type: "inherit",
    inherit: { source: "workspace", profileId: "team" },
  };

  it("offers the profile's sign-in in its inherit panel, and the token goes into the profile", async () => {
    tokenReply = json(200, { access_token: "from-browser", token_type: "Bearer", expires_in: 3600 });
    const signIns: Array<Record<string, unknown>> = [];
    const given = services();
    given.oauthCallback = {
      authorize: async (request) => {
        signIns.push(request);
        return "code-1";
      },
      cancel: async () => null,
    };
    const seen = mountEditor(inheriting, { workspaceProfiles: [{ id: "team", name: "Team", auth: profile() }] }, given);
    const panel = () => screen.getByRole("region", { name: "Inherited access token" });
    expect(panel()).toHaveTextContent("Not authorized");
    await userEvent.click(within(panel()).getByRole("button", { name: "Authorize & use token" }));
    await waitFor(() => expect(panel()).toHaveTextContent("Expires in 60m"));
    expect(signIns).toHaveLength(1);
    expect(new URLSearchParams(provider.received[0]!.body.toString()).get("code")).toBe("code-1");
    expect(seen.auth).toEqual(inheriting);
  });

  it("shows why a sign-in from there failed", async () => {
    mountEditor(inheriting, { workspaceProfiles: [{ id: "team", name: "Team", auth: profile() }] });
    const panel = screen.getByRole("region", { name: "Inherited access token" });
    await userEvent.click(within(panel).getByRole("button", { name: "Authorize & use token" }));
    expect(await within(panel).findByRole("alert")).toHaveTextContent("Could not open the system browser.");
    expect(provider.received).toEqual([]);
  });
});
