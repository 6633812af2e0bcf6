// The token runtime an open request document sends with: a real provider and a real resource on
// 127.0.0.1, the transport that talks to them as the native side does, and a sign-in that
// refuses the way the bridge does.
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { ApplicationServicesProvider, type ApplicationServices } from "@/services";
import { createDefaultAuth, type AuthRecord, type OAuthToken } from "@/model/auth-defaults";
import type { RequestSession } from "@/model/request-session";
import {
  createHttpDocument,
  createRequest,
  createWorkspace,
  isDocumentDirty,
  type AuthProfile,
  type Request,
  type RequestDocument,
  type Workspace,
} from "@/model/workspace";
import { changeRequest, changeSharedOrConnectionAuth, keepObtainedToken } from "@/features/workbench";
import { CommandError } from "@/lib/errors";
import { VariableActionsProvider } from "@/fields";
import { loadCookieJars, WorkspaceCookieJar } from "@/engine";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
  type Received,
} from "@/engine/http/testing/loopback";
import { forgetTokenRecords, type TokenRuntime, type TokenUpdate } from "@/features/auth";
import { dependencyExecutor, type DynamicSendingInput } from "./dynamic-sending";
import type { RequestViewActions } from "./request-view-props";
import { WorkbenchRequestView } from "./workbench-request-view";

// Each case starts with no token record known from the one before.
beforeEach(() => forgetTokenRecords());

// The jars here hold the cookie library from the start, as they do once it has arrived.
beforeAll(() => loadCookieJars());

let server: LoopbackServer;
let store: MemoryContentStore;
let tokenAnswer: (received: Received) => { status?: number; body: string; delayMs?: number };
let issued: number;
/** Token answers wait for this; a test that needs a run in flight holds it. */
let tokenGate: Promise<void>;

const form = (received: Received) => Object.fromEntries(new URLSearchParams(received.body.toString("utf8")));
const tokenRequests = () => server.received.filter((r) => r.url === "/token").map(form);
const authorizationsSent = () =>
  server.received
    .filter((r) => r.url === "/resource")
    .map((r) => r.headers.find(([name]) => name.toLowerCase() === "authorization")?.[1]);

beforeAll(async () => {
  server = await startLoopbackServer();
  server.route("/token", async (received) => {
    await tokenGate;
    const answer = tokenAnswer(received);
    return { ...answer, status: answer.status ?? 200, headers: [["Content-Type", "application/json"]] };
  });
  server.route("/resource", { body: "ok" });
});
afterAll(() => server.close());
beforeEach(() => {
  server.received.length = 0;
  store = new MemoryContentStore();
  issued = 0;
  tokenGate = Promise.resolve();
  tokenAnswer = (received) => {
    issued += 1;
    const grant = form(received).grant_type;
    return {
      body: JSON.stringify({
        access_token: `${grant}-${issued}`,
        token_type: "bearer",
        expires_in: 3600,
        refresh_token: `refresh-${issued}`,
      }),
    };
  };
});

const oauth = (token: OAuthToken | null, changes: Partial<AuthRecord["oauth2"]> = {}): AuthRecord => {
  const auth = createDefaultAuth();
  return {
    ...auth,
    type: "oauth2",
    oauth2: {
      ...auth.oauth2,
      grantType: "client_credentials",
      tokenUrl: `${server.origin}/token`,
      clientId: "app",
      clientSecret: "shh",
      token,
      ...changes,
    },
  };
};

const held = (accessToken: string, expiresIn: number, refreshToken?: string): OAuthToken => ({
  accessToken,
  tokenType: "Bearer",
  obtainedAt: Date.now() - 60_000,
  expiresAt: Date.now() + expiresIn,
  ...(refreshToken ? { refreshToken } : {}),
});

function services(): ApplicationServices {
  return {
    httpTransport: loopbackTransport(store),
    responseContent: { ...store, query: () => Promise.reject(new Error("every body here is small")) },
    oauthCallback: {
      // No browser in this test: the bridge refuses as the native side would without one.
      authorize: () => Promise.reject(new CommandError("Could not open the system browser.", "authorize_oauth")),
      cancel: async () => null,
    },
    requestBodies: {
      stage: () => Promise.reject(new Error("no file bodies here")),
      release: async () => null,
    },
    workspaceShell: { openExternalUrl: async () => {}, openWorkspaceFolder: async () => null },
    persistence: {},
  } as unknown as ApplicationServices;
}

const EMPTY_SESSION: RequestSession = { response: undefined, error: "", sending: false, canvasFocus: "request" };

interface Seen {
  draft: Request;
  profiles: AuthProfile[];
  /** The document as the workspace holds it, with its saved form. */
  document: RequestDocument;
  session: RequestSession;
  runtime?: TokenRuntime;
  /** Another environment: the variables the frame gives the view. */
  setVariables: (variables: Record<string, string>) => void;
}

/** The workspace the frame holds: one saved request "d", open, and the shared profiles. */
function workspaceOf(auth: AuthRecord, profiles: AuthProfile[]): Workspace {
  const request: Request = { ...createRequest(), url: `${server.origin}/resource`, auth };
  const document: RequestDocument = { ...createHttpDocument(), id: "d", saved: true, request, savedRequest: request };
  const workspace = createWorkspace("Team", "w");
  return {
    ...workspace,
    documents: [document],
    requestConfig: { ...workspace.requestConfig, auth: profiles },
    ui: { ...workspace.ui, openDocumentIds: ["d"], activeDocumentId: "d" },
  };
}

/**
 * The view as the frame mounts it, over a workspace held as state and changed through the
 * workbench's own operations: the request's edits, its profiles' and where a token is kept.
 */
function mount(auth: AuthRecord, profiles: AuthProfile[] = [], initialVariables: Record<string, string> = {}) {
  const initial = workspaceOf(auth, profiles);
  const seen: Seen = {
    draft: (initial.documents[0] as RequestDocument).request,
    profiles,
    document: initial.documents[0] as RequestDocument,
    session: EMPTY_SESSION,
    setVariables: () => {},
  };
  const actions: { current: RequestViewActions | null } = { current: null };
  const latestVariables = { current: initialVariables };
  function Frame() {
    const [workspace, setWorkspace] = useState(initial);
    const [session, setSession] = useState<RequestSession>(EMPTY_SESSION);
    const [section, setSection] = useState("query");
    const [variables, setVariables] = useState(initialVariables);
    const document = workspace.documents[0] as RequestDocument;
    const shared = workspace.requestConfig.auth;
    seen.setVariables = setVariables;
    latestVariables.current = variables;
    seen.draft = document.request;
    seen.document = document;
    seen.profiles = shared;
    seen.session = session;
    const rendered = { activeEnvironmentId: workspace.activeEnvironmentId, environments: workspace.environments };
    return (
      <WorkbenchRequestView
        draft={document.request}
        setDraft={(change) => setWorkspace((w) => changeRequest(w, "d", change, rendered))}
        requestKind="http"
        workspaceConfig={{ headers: [], auth: shared, schemaConnections: [], integrations: [] }}
        workspaceName="Team"
        workspaceId="w"
        documentId="d"
        documentName="Orders"
        sourceDocuments={[]}
        onOpenHistory={() => {}}
        onOpenDependency={() => {}}
        onHistoryError={() => {}}
        onCreateVariable={() => {}}
        onWorkspaceAuthChange={(id, record) =>
          setWorkspace((w) => changeSharedOrConnectionAuth(w, id, record as AuthRecord))
        }
        // The variables the view is given stand for the workspace's active environment here.
        onTokenObtained={(id, update) =>
          setWorkspace((w) => {
            const give: TokenUpdate = (record) => update(record, latestVariables.current);
            return keepObtainedToken(w, id, give, []);
          })
        }
        onImportCurl={() => {}}
        view="horizontal"
        splitRatios={{ horizontal: 50, vertical: 50 }}
        onSplitRatioChange={() => {}}
        requestSection={section}
        onRequestSectionChange={setSection}
        variables={variables}
        runtimeVariables={[]}
        environmentId={null}
        variablesForEnvironment={async () => []}
        variablesInScopeFor={() => []}
        dynamicVariableCache={{}}
        dynamicVariableSessionCache={new Map()}
        onDynamicVariableCacheChange={() => {}}
        cookieJar={new WorkspaceCookieJar()}
        session={session}
        onSessionChange={(patch) => setSession((current) => ({ ...current, ...patch }))}
        actionsRef={actions}
      />
    );
  }
  // The workbench's panel gives the view its variable actions, as around every open document.
  render(
    <ApplicationServicesProvider services={services()}>
      <VariableActionsProvider value={{ definitions: [], onOpenVariable: () => {}, onCreateMissingVariable: () => {} }}>
        <Frame />
      </VariableActionsProvider>
    </ApplicationServicesProvider>,
  );
  const send = async () => {
    const before = server.received.length;
    await userEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(seen.session.sending).toBe(false));
    await waitFor(() => expect(seen.session.response ?? seen.session.error).toBeTruthy());
    return server.received.slice(before);
  };
  return { seen, send };
}

describe("sending a request whose authentication is OAuth 2", () => {
  it("sends a token it holds as a bearer header, with no token request", async () => {
    const { seen, send } = mount(oauth(held("stored-token", 3_600_000)));
    await send();
    expect(seen.session.error).toBe("");
    expect(tokenRequests()).toEqual([]);
    expect(authorizationsSent()).toEqual(["Bearer stored-token"]);
  });

  it("fetches a token first when it holds none, keeps it with the document, and sends the next time without asking again", async () => {
    const { seen, send } = mount(oauth(null));
    await send();
    expect(tokenRequests()).toEqual([{ grant_type: "client_credentials", client_id: "app", client_secret: "shh" }]);
    expect(authorizationsSent()).toEqual(["Bearer client_credentials-1"]);
    await waitFor(() => expect(seen.draft.auth.oauth2.token?.accessToken).toBe("client_credentials-1"));
    // Obtaining a token changes no document: it is kept in the saved form too, nothing to save.
    expect(seen.document.savedRequest?.auth.oauth2.token?.accessToken).toBe("client_credentials-1");
    expect(isDocumentDirty(seen.document)).toBe(false);

    await send();
    expect(tokenRequests()).toHaveLength(1);
    expect(authorizationsSent()).toEqual(["Bearer client_credentials-1", "Bearer client_credentials-1"]);
  });

  it("renews an expired token with its refresh token before the send and writes the new one back", async () => {
    const { seen, send } = mount(oauth(held("old-token", -1_000, "refresh-old")));
    await send();
    expect(tokenRequests()).toEqual([
      { grant_type: "refresh_token", refresh_token: "refresh-old", client_id: "app", client_secret: "shh" },
    ]);
    expect(authorizationsSent()).toEqual(["Bearer refresh_token-1"]);
    await waitFor(() => expect(seen.draft.auth.oauth2.token?.refreshToken).toBe("refresh-1"));
    expect(isDocumentDirty(seen.document)).toBe(false);
  });

  it("writes a token obtained for an inherited workspace profile into the profile, not the request", async () => {
    const inheriting: AuthRecord = { ...createDefaultAuth(), type: "inherit", inherit: { source: "workspace" } };
    const profile: AuthProfile = {
      id: "team-oauth",
      name: "Team OAuth",
      enabled: true,
      scope: "all",
      value: oauth(null),
    };
    const { seen, send } = mount(inheriting, [profile]);
    // Created with workspace authentication on, as a new request of such a workspace is.
    expect(seen.draft.workspace.authEnabled).toBe(true);
    await send();
    expect(authorizationsSent()).toEqual(["Bearer client_credentials-1"]);
    await waitFor(() => expect(seen.profiles[0]!.value.oauth2.token?.accessToken).toBe("client_credentials-1"));
    expect(seen.draft.auth.type).toBe("inherit");
    expect(seen.draft.auth.oauth2.token).toBeNull();
    await send();
    expect(tokenRequests()).toHaveLength(1);
  });

  it("never sends a profile's token to another environment's client, and fetches that client its own", async () => {
    const inheriting: AuthRecord = { ...createDefaultAuth(), type: "inherit", inherit: { source: "workspace" } };
    const profile: AuthProfile = {
      id: "team-oauth",
      name: "Team OAuth",
      enabled: true,
      scope: "all",
      // Each client's secret is a variable of its environment: what is judged is the token each
      // client gets, not where a stored secret may go.
      value: oauth(null, { clientId: "{{client}}", clientSecret: "{{secret}}" }),
    };
    const { seen, send } = mount(inheriting, [profile], { client: "staging-app", secret: "staging-secret" });
    await send();
    await waitFor(() => expect(seen.profiles[0]!.value.oauth2.token?.accessToken).toBe("client_credentials-1"));

    act(() => seen.setVariables({ client: "production-app", secret: "production-secret" }));
    await send();
    expect(tokenRequests().map((request) => request.client_id)).toEqual(["staging-app", "production-app"]);
    expect(authorizationsSent()).toEqual(["Bearer client_credentials-1", "Bearer client_credentials-2"]);
  });

  it.each([
    {
      what: "a refused grant",
      answer: { status: 400, body: JSON.stringify({ error: "invalid_grant" }) },
      sentence: "Token request failed (HTTP 400: invalid_grant). Check the grant, client credentials and scopes.",
    },
    {
      what: "an answer that is not JSON",
      answer: { status: 200, body: "<html>sign in</html>" },
      sentence: "Token endpoint returned non-JSON (HTTP 200).",
    },
  ])("stops on $what before the request leaves, and the provider's sentence stays for the Auth tab", async (c) => {
    tokenAnswer = () => c.answer;
    const { seen, send } = mount(oauth(null));
    await send();
    expect(seen.session.error).toBe("Could not obtain an access token. See Auth for details.");
    expect(authorizationsSent()).toEqual([]);
    // The Auth tab shows the same runtime the send asked, with the provider's sentence as it stands.
    await userEvent.click(screen.getByRole("tab", { name: /^Auth/ }));
    const panel = screen.getByRole("region", { name: "Access token" });
    expect(within(panel).getByRole("alert")).toHaveTextContent(c.sentence);
  });

  it("cancelling the send while its token is fetched ends its wait; the token the provider issued is kept", async () => {
    let release = () => {};
    tokenGate = new Promise((resolve) => (release = resolve));
    const { seen } = mount(oauth(null));
    await userEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(tokenRequests()).toHaveLength(1));
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(seen.session.error).toBe("Request canceled."));
    release();
    await waitFor(() => expect(seen.draft.auth.oauth2.token?.accessToken).toBe("client_credentials-1"));
    expect(isDocumentDirty(seen.document)).toBe(false);
    expect(authorizationsSent()).toEqual([]);
  });

  it("cancelling a send that joined the Auth tab's renewal ends only the send's wait", async () => {
    let release = () => {};
    tokenGate = new Promise((resolve) => (release = resolve));
    const { seen } = mount(oauth(held("old-token", -1_000, "refresh-old")));
    await userEvent.click(screen.getByRole("tab", { name: /^Auth/ }));
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(tokenRequests()).toHaveLength(1));
    await userEvent.click(screen.getByRole("button", { name: "Send" }));
    // Past its dependencies, the send waits for the renewal in flight.
    await waitFor(() => expect(seen.session).toMatchObject({ sending: true, resolvingDependencies: false }));
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(seen.session.error).toBe("Request canceled."));

    // The renewal the Auth tab started goes on and lands; nothing says it was cancelled.
    release();
    await waitFor(() => expect(seen.draft.auth.oauth2.token?.accessToken).toBe("refresh_token-1"));
    expect(seen.draft.auth.oauth2.token?.refreshToken).toBe("refresh-1");
    expect(tokenRequests()).toHaveLength(1);
    expect(authorizationsSent()).toEqual([]);
    expect(within(screen.getByRole("region", { name: "Access token" })).queryByRole("alert")).toBeNull();
  });

  it("a send while the Auth tab renews the token it holds waits for the renewal and goes with its token", async () => {
    let release = () => {};
    tokenGate = new Promise((resolve) => (release = resolve));
    // Still valid, but about to be replaced: a send that took it could reach the service after it ran out.
    const { seen } = mount(oauth(held("old-token", 3_600_000, "refresh-old")));
    await userEvent.click(screen.getByRole("tab", { name: /^Auth/ }));
    await userEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(tokenRequests()).toHaveLength(1));
    await userEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(seen.session).toMatchObject({ sending: true, resolvingDependencies: false }));
    expect(authorizationsSent()).toEqual([]);
    release();
    await waitFor(() => expect(seen.session).toMatchObject({ sending: false, error: "", response: { status: 200 } }));
    expect(authorizationsSent()).toEqual(["Bearer refresh_token-1"]);
    expect(tokenRequests()).toHaveLength(1);
  });

  it("asks the user to authorize in the browser first for an authorization-code request without a token", async () => {
    const { seen, send } = mount(oauth(null, { grantType: "authorization_code", authorizationUrl: server.origin }));
    await send();
    expect(seen.session.error).toBe("Open Auth and authorize in your browser first.");
    expect(server.received).toEqual([]);
  });
});

describe("sending a source request of a dynamic variable", () => {
  const input = (): DynamicSendingInput => ({
    workspaceId: "w",
    workspaceName: "Team",
    config: { headers: [], auth: [] },
    documentId: "root",
    documentName: "Root",
    kind: "http",
    environmentId: null,
    documents: [],
    variablesInScope: () => [],
    persistentCache: {},
    sessionCache: new Map(),
    services: {
      httpTransport: loopbackTransport(store),
      responseContent: { ...store, query: () => Promise.reject(new Error("unused")) },
    },
    onCacheChange: () => {},
    onHistoryError: () => {},
  });
  const source = (auth: AuthRecord) => ({
    id: "login",
    name: "Login",
    kind: "http" as const,
    request: { ...createRequest(), url: `${server.origin}/resource`, auth },
  });

  it("fetches the token the source needs for that one send", async () => {
    const execute = dependencyExecutor(input(), new AbortController().signal);
    await execute(source(oauth(null)), {}, null, {});
    expect(authorizationsSent()).toEqual(["Bearer client_credentials-1"]);
  });

  it.each([
    { where: "the source's own record", inherits: false },
    { where: "the workspace profile it inherits", inherits: true },
  ])("keeps the renewed token and its rotated refresh token in $where", async ({ inherits }) => {
    const expired = oauth(held("stale", -1_000, "refresh-old"));
    const profile: AuthProfile = { id: "team-oauth", name: "Team OAuth", enabled: true, scope: "all", value: expired };
    const inheriting: AuthRecord = {
      ...createDefaultAuth(),
      type: "inherit",
      inherit: { source: "workspace", profileId: "team-oauth" },
    };
    const own = inherits ? inheriting : expired;
    const kept: Array<[string, AuthRecord]> = [];
    const execute = dependencyExecutor(
      {
        ...input(),
        config: { headers: [], auth: inherits ? [profile] : [] },
        onTokenObtained: (id, update) => kept.push([id, update(inherits ? profile.value : own)]),
      },
      new AbortController().signal,
    );
    await execute(source(own), {}, null, {});
    expect(tokenRequests()).toEqual([
      { grant_type: "refresh_token", refresh_token: "refresh-old", client_id: "app", client_secret: "shh" },
    ]);
    expect(authorizationsSent()).toEqual(["Bearer refresh_token-1"]);
    expect(kept.map(([id]) => id)).toEqual([inherits ? "team-oauth" : "login"]);
    expect(kept[0]![1].oauth2.token).toMatchObject({ accessToken: "refresh_token-1", refreshToken: "refresh-1" });
  });

  it("fails with the token request's own sentence and sends nothing", async () => {
    tokenAnswer = () => ({ status: 401, body: JSON.stringify({ error: "invalid_client" }) });
    const execute = dependencyExecutor(input(), new AbortController().signal);
    await expect(execute(source(oauth(null)), {}, null, {})).rejects.toThrow(
      new Error("Token request failed (HTTP 401: invalid_client). Check the grant, client credentials and scopes."),
    );
    expect(authorizationsSent()).toEqual([]);
  });
});
