// @vitest-environment node
// Every holder of a workspace profile's token renews from one record, against a provider on
// 127.0.0.1 that rotates refresh tokens and refuses one that was already used (as providers that
// see reuse as theft do): the integration settings and a trace lookup renew it, and a request
// still holding the first copy renews after them.
import { createDefaultAuth, type AuthRecord, type OAuthToken } from "@/model/auth-defaults";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
} from "@/engine/http/testing/loopback";
import { executeRequest, type AuthContext, type EffectiveRequest } from "@/engine";
import { SAMPLE_REQUEST } from "@/model/sample-request";
import { dependencyExecutor, type DynamicSendingInput } from "@/features/composer/dynamic-sending";
import {
  createHttpDocument,
  createRequest,
  createWorkspace,
  type RequestDocument,
  type Variable,
  type Workspace,
} from "@/model/workspace";
import { keepObtainedToken } from "@/features/workbench";
import {
  integrationEndpointReference,
  boundIntegrationAuth,
  integrationSecretReference,
  resolveTraceConnection,
} from "@/features/traces/connection";
import { createOAuthTokenRunner } from "./token-runs";
import { forgetTokenRecords, latestToken, renewShared } from "./token-records";

const variable = (name: string, value: string): Variable => ({
  id: `${name}-${value}`,
  name,
  enabled: true,
  sensitive: false,
  kind: "static",
  value,
});

/** What a document view hands the sending of a dependency, for the root "Root" of workspace "w". */
function dependencyInput(
  store: MemoryContentStore,
  given: Pick<DynamicSendingInput, "environmentId" | "variablesInScope" | "onTokenObtained">,
): DynamicSendingInput {
  return {
    workspaceId: "w",
    workspaceName: "Team",
    config: { headers: [], auth: [] },
    documentId: "root",
    documentName: "Root",
    kind: "http",
    documents: [],
    persistentCache: {},
    sessionCache: new Map(),
    services: {
      httpTransport: loopbackTransport(store),
      responseContent: { ...store, query: () => Promise.reject(new Error("unused")) },
    },
    onCacheChange: () => {},
    onHistoryError: () => {},
    ...given,
  };
}

describe("one token record for every holder of a profile", () => {
  let provider: LoopbackServer;
  let api: LoopbackServer;
  let issued = 0;
  let live = new Set<string>();
  let hold: Promise<void> | null = null;
  const store = new MemoryContentStore();
  const transport = loopbackTransport(store);

  beforeAll(async () => {
    [provider, api] = await Promise.all([startLoopbackServer(), startLoopbackServer()]);
    provider.route("/token", async (received) => {
      const form = new URLSearchParams(received.body.toString());
      if (hold) await hold;
      const given = form.get("refresh_token");
      if (form.get("grant_type") === "refresh_token") {
        if (given === null || !live.has(given)) {
          return {
            status: 400,
            headers: [["Content-Type", "application/json"]],
            body: JSON.stringify({ error: "invalid_grant", error_description: "refresh token already used" }),
          };
        }
        live.delete(given);
      }
      issued += 1;
      live.add(`rt-${issued}`);
      return {
        headers: [["Content-Type", "application/json"]],
        body: JSON.stringify({
          access_token: `at-${issued}`,
          token_type: "Bearer",
          expires_in: 3600,
          refresh_token: `rt-${issued}`,
        }),
      };
    });
    api.route("/orders", { headers: [["Content-Type", "application/json"]], body: "{}" });
  });
  afterAll(() => Promise.all([provider.close(), api.close()]));
  beforeEach(() => {
    forgetTokenRecords();
    issued = 1;
    live = new Set(["rt-1"]);
    hold = null;
    provider.received.length = 0;
  });

  const refreshTokensSent = () =>
    provider.received.map((r) => new URLSearchParams(r.body.toString()).get("refresh_token"));

  /** The profile as every holder first copied it: an expired token with the first refresh token. */
  function profile(): AuthRecord {
    const base = createDefaultAuth();
    const token: OAuthToken = {
      accessToken: "at-1",
      refreshToken: "rt-1",
      tokenType: "Bearer",
      obtainedAt: 1,
      expiresAt: 2,
    };
    return {
      ...base,
      type: "oauth2",
      oauth2: {
        ...base.oauth2,
        grantType: "authorization_code",
        tokenUrl: `${provider.origin}/token`,
        clientId: "app",
        token,
      },
    };
  }
  const inheriting: AuthRecord = {
    ...createDefaultAuth(),
    type: "inherit",
    inherit: { source: "workspace", profileId: "team" },
  };
  const contextWith = (auth: AuthRecord): AuthContext => ({
    variables: {},
    workspaceProfiles: [{ id: "team", name: "Team", auth }],
  });
  const request = (): EffectiveRequest => ({
    ...SAMPLE_REQUEST,
    headers: [],
    url: `${api.origin}/orders`,
    auth: inheriting,
  });

  /** A holder renewing from its own copy, as the settings dialog's runtime does. */
  async function renewFrom(copy: AuthRecord): Promise<AuthRecord> {
    const token = await createOAuthTokenRunner({ auth: inheriting }, contextWith(copy), transport, store).run(
      "refresh",
    );
    return { ...copy, oauth2: { ...copy.oauth2, token } };
  }

  it("a request that renews after the settings renewed twice starts from the newest refresh token", async () => {
    const requestCopy = profile();
    // The integration settings renew twice, each time from their own copy: rt-1 → rt-2 → rt-3.
    await renewFrom(await renewFrom(profile()));
    expect(refreshTokensSent()).toEqual(["rt-1", "rt-2"]);
    // The request still holds rt-1, spent twice over by now; its renewal is the record's.
    const context = contextWith(requestCopy);
    const runner = createOAuthTokenRunner(request(), context, transport, store);
    const result = await executeRequest(request(), context, undefined, runner, transport, store);
    expect(result).toMatchObject({ status: 200 });
    expect(refreshTokensSent()).toEqual(["rt-1", "rt-2", "rt-3"]);
    const sent = api.received.at(-1)!.headers.find(([name]) => name.toLowerCase() === "authorization");
    expect(sent?.[1]).toBe("Bearer at-4");
  });

  it("a trace lookup with a stale copy renews from the record too, and hands the newest token back", async () => {
    await renewFrom(profile());
    const reference = integrationSecretReference("w", "jaeger", "auth");
    const secrets = new Map([
      [reference, JSON.stringify(inheriting)],
      [integrationEndpointReference(reference), "https://jaeger.test"],
    ]);
    const kept: Array<(auth: AuthRecord) => AuthRecord> = [];
    const connection = await resolveTraceConnection(
      { id: "jaeger", config: { endpoint: "https://jaeger.test", auth: "request" } },
      "w",
      contextWith(profile()),
      {
        secureStore: { get: async (key) => secrets.get(key) ?? null, set: async () => {} },
        httpTransport: transport,
        responseContent: store,
        onTokenObtained: (_, update) => kept.push(update),
      },
      new AbortController().signal,
    );
    expect(refreshTokensSent()).toEqual(["rt-1", "rt-2"]);
    expect(connection?.headers).toContainEqual(["Authorization", "Bearer at-3"]);
    expect(kept[0]!(profile()).oauth2.token).toMatchObject({ accessToken: "at-3", refreshToken: "rt-3" });
  });

  it("a send holding a token about to run out goes with the one another holder's renewal gives, or has given", async () => {
    const aboutToRunOut = (): AuthRecord => {
      const copy = profile();
      return { ...copy, oauth2: { ...copy.oauth2, token: { ...copy.oauth2.token!, expiresAt: Date.now() + 60_000 } } };
    };
    const sentWith = async (copy: AuthRecord) => {
      const context = contextWith(copy);
      const runner = createOAuthTokenRunner(request(), context, transport, store);
      return executeRequest(request(), context, undefined, runner, transport, store);
    };
    const authorization = () =>
      api.received.at(-1)!.headers.find(([name]) => name.toLowerCase() === "authorization")?.[1];
    let release: () => void = () => {};
    hold = new Promise((resolve) => (release = resolve));
    // The settings renew the profile as its token nears its end; the provider has not answered yet.
    const renewing = renewFrom(aboutToRunOut());
    await vi.waitFor(() => expect(provider.received).toHaveLength(1));
    const sending = sentWith(aboutToRunOut());
    release();
    await expect(sending).resolves.toMatchObject({ status: 200 });
    expect(authorization()).toBe("Bearer at-2");
    await renewing;
    // A copy taken before that renewal landed still goes with the newest token.
    await expect(sentWith(aboutToRunOut())).resolves.toMatchObject({ status: 200 });
    expect(authorization()).toBe("Bearer at-2");
    expect(refreshTokensSent()).toEqual(["rt-1"]);
  });

  it("holders that renew at the same time share one renewal", async () => {
    let release: () => void = () => {};
    hold = new Promise((resolve) => (release = resolve));
    const runs = [profile(), profile(), profile()].map((copy) => renewFrom(copy));
    await vi.waitFor(() => expect(provider.received).toHaveLength(1));
    release();
    const renewed = await Promise.all(runs);
    expect(refreshTokensSent()).toEqual(["rt-1"]);
    expect(renewed.map((r) => r.oauth2.token?.refreshToken)).toEqual(["rt-2", "rt-2", "rt-2"]);
  });

  it("a holder that stops waiting leaves the renewal to the others, and it lands even when all have stopped", async () => {
    let release: () => void = () => {};
    const renew = vi.fn(
      (_latest: OAuthToken | null) =>
        new Promise<OAuthToken>((resolve) => {
          release = () => resolve({ accessToken: "new", tokenType: "Bearer", obtainedAt: 5 });
        }),
    );
    const first = new AbortController();
    const second = new AbortController();
    const one = renewShared("r", "c", null, renew, first.signal);
    const two = renewShared("r", "c", null, renew, second.signal);
    first.abort();
    await expect(one).rejects.toThrow("Token request canceled.");
    release();
    await expect(two).resolves.toMatchObject({ accessToken: "new" });
    expect(renew).toHaveBeenCalledTimes(1);
    expect(latestToken("r", "c", { accessToken: "old", tokenType: "Bearer", obtainedAt: 1 })?.accessToken).toBe("new");

    // The provider may have rotated the refresh token already: the answer is kept for the next,
    // and handed to where every caller keeps the record, though none of them waits any more.
    const alone = new AbortController();
    const kept: string[] = [];
    const three = renewShared("r2", "c", null, renew, alone.signal, (token) => kept.push(`first ${token.accessToken}`));
    const four = renewShared("r2", "c", null, renew, alone.signal, (token) => kept.push(`joined ${token.accessToken}`));
    alone.abort();
    await expect(three).rejects.toThrow("Token request canceled.");
    await expect(four).rejects.toThrow("Token request canceled.");
    release();
    await vi.waitFor(() => expect(latestToken("r2", "c", null)?.accessToken).toBe("new"));
    expect(kept).toEqual(["first new", "joined new"]);
  });

  it("forgets the records of a workspace that closed, and a renewal landing afterwards does not bring one back", async () => {
    let release: () => void = () => {};
    const renew = () =>
      new Promise<OAuthToken>((resolve) => {
        release = () => resolve({ accessToken: "late", tokenType: "Bearer", obtainedAt: 9 });
      });
    void renewShared("kept", "c", null, () =>
      Promise.resolve({ accessToken: "k", tokenType: "Bearer", obtainedAt: 3 }),
    );
    await vi.waitFor(() => expect(latestToken("kept", "c", null)?.accessToken).toBe("k"));
    const landed: string[] = [];
    const late = renewShared("gone", "c", null, renew, undefined, (token) => landed.push(token.accessToken));
    forgetTokenRecords(["gone"]);
    release();
    await expect(late).resolves.toMatchObject({ accessToken: "late" });
    expect(landed).toEqual(["late"]);
    expect(latestToken("gone", "c", null)).toBeNull();
    expect(latestToken("kept", "c", null)?.accessToken).toBe("k");
  });
});

describe("a dependency sent under another environment writes its token back only to its own client", () => {
  let provider: LoopbackServer;
  const store = new MemoryContentStore();
  beforeAll(async () => {
    provider = await startLoopbackServer();
    provider.route("/token", {
      headers: [["Content-Type", "application/json"]],
      body: JSON.stringify({ access_token: "obtained", token_type: "Bearer", expires_in: 3600 }),
    });
    provider.route("/resource", { body: "{}" });
  });
  afterAll(() => provider.close());
  beforeEach(() => forgetTokenRecords());

  it.each([
    ["the same client in both environments", "app", "app", true],
    ["another client in the environment sent under", "app", "other", false],
  ])("%s", async (_, activeClient, sentClient, writtenBack) => {
    const base = createDefaultAuth();
    const own: AuthRecord = {
      ...base,
      type: "oauth2",
      oauth2: { ...base.oauth2, tokenUrl: `${provider.origin}/token`, clientId: "{{client}}", clientSecret: "shh" },
    };
    const activeToken: OAuthToken = { accessToken: "active", tokenType: "Bearer", obtainedAt: 1 };
    const kept: AuthRecord[] = [];
    const input = dependencyInput(store, {
      environmentId: "active",
      variablesInScope: (id) => [variable("client", id === "active" ? activeClient : sentClient)],
      // The workspace holds the record, read with the active environment's values.
      onTokenObtained: (_, update) =>
        kept.push(update({ ...own, oauth2: { ...own.oauth2, token: activeToken } }, { client: activeClient })),
    });
    const execute = dependencyExecutor(input, new AbortController().signal);
    const document = {
      id: "login",
      name: "Login",
      kind: "http" as const,
      request: { ...createRequest(), url: `${provider.origin}/resource`, auth: own },
    };
    await execute(document, { client: sentClient }, "other-env", {});
    expect(kept).toHaveLength(1);
    expect(kept[0]!.oauth2.token?.accessToken).toBe(writtenBack ? "obtained" : "active");
  });
});

describe("another environment chosen while a token request is on its way", () => {
  let provider: LoopbackServer;
  let gate: Promise<void>;
  const store = new MemoryContentStore();
  beforeAll(async () => {
    provider = await startLoopbackServer();
    provider.route("/token", async (received) => {
      await gate;
      const client = new URLSearchParams(received.body.toString()).get("client_id");
      return {
        headers: [["Content-Type", "application/json"]],
        body: JSON.stringify({ access_token: `for-${client}`, token_type: "Bearer", expires_in: 3600 }),
      };
    });
    provider.route("/resource", { body: "{}" });
  });
  afterAll(() => provider.close());
  beforeEach(() => {
    forgetTokenRecords();
    provider.received.length = 0;
  });

  const base = createDefaultAuth();
  const own: AuthRecord = {
    ...base,
    type: "oauth2",
    oauth2: { ...base.oauth2, tokenUrl: "{{idp}}/token", clientId: "{{client}}", clientSecret: "shh" },
  };
  /** A workspace whose saved "login" request names its client through the environment's variables. */
  function workspaceWith(clients: Record<string, string>): Workspace {
    const fresh = createHttpDocument();
    const request = { ...fresh.request, url: `${provider.origin}/resource`, auth: own };
    const workspace = createWorkspace("Team", "w");
    return {
      ...workspace,
      environments: Object.entries(clients).map(([id, client]) => ({
        id,
        name: id,
        variables: [variable("client", client), variable("idp", provider.origin)],
      })),
      activeEnvironmentId: "staging",
      documents: [{ ...fresh, id: "login", saved: true, request, savedRequest: request }],
    };
  }
  const login = (workspace: Workspace) => workspace.documents.find((d) => d.id === "login") as RequestDocument;

  /** Holds the provider's answer until `during` has run, as a user choosing an environment then. */
  async function whileOnItsWay<T>(start: () => Promise<T>, during: () => void): Promise<T> {
    let release: () => void = () => {};
    gate = new Promise((resolve) => (release = resolve));
    const running = start();
    await vi.waitFor(() => expect(provider.received.some((r) => r.url === "/token")).toBe(true));
    during();
    release();
    return running;
  }

  it.each([
    ["another client in the environment chosen", { staging: "app", prod: "prod-app" }, null],
    ["the same client in the environment chosen", { staging: "app", prod: "app" }, "for-app"],
  ])("a dependency's token, with %s, goes to the record only for its own client", async (_, clients, kept) => {
    let workspace = workspaceWith(clients);
    const input = dependencyInput(store, {
      environmentId: "staging",
      variablesInScope: (id) => workspace.environments.find((e) => e.id === id)?.variables ?? [],
      onTokenObtained: (id, update) => (workspace = keepObtainedToken(workspace, id, update, [])),
    });
    const execute = dependencyExecutor(input, new AbortController().signal);
    const document = { id: "login", name: "Login", kind: "http" as const, request: login(workspace).request };
    await whileOnItsWay(
      () => execute(document, { client: "app", idp: provider.origin }, "staging", {}),
      () => (workspace = { ...workspace, activeEnvironmentId: "prod" }),
    );
    expect(login(workspace).request.auth.oauth2.token?.accessToken ?? null).toBe(kept);
    expect(login(workspace).savedRequest?.auth.oauth2.token?.accessToken ?? null).toBe(kept);
  });

  it.each([
    ["another client in the environment chosen", "prod-app", "held"],
    ["the same client in the environment chosen", "app", "for-app"],
  ])(
    "a trace lookup's token, with %s, goes to the integration's record only for its own client",
    async (_, after, kept) => {
      const reference = integrationSecretReference("w", "jaeger", "auth");
      const held: OAuthToken = { accessToken: "held", tokenType: "Bearer", obtainedAt: 1, expiresAt: 2 };
      const secrets = new Map([
        [
          reference,
          // As the settings save it: its client secret bound to the token URL it names.
          JSON.stringify(
            boundIntegrationAuth(
              { ...own, oauth2: { ...own.oauth2, token: held } },
              { workspaceId: "w", id: "jaeger", name: "Traces" },
              { client: "app", idp: provider.origin },
            ),
          ),
        ],
        [integrationEndpointReference(reference), "https://jaeger.test"],
      ]);
      let variables = { client: "app", idp: provider.origin };
      await whileOnItsWay(
        () =>
          resolveTraceConnection(
            { id: "jaeger", config: { endpoint: "https://jaeger.test", auth: "request" } },
            "w",
            { variables },
            {
              secureStore: {
                get: async (key) => secrets.get(key) ?? null,
                set: async (key, value) => void secrets.set(key, value),
              },
              httpTransport: loopbackTransport(store),
              responseContent: store,
              variablesNow: () => variables,
            },
            new AbortController().signal,
          ),
        () => (variables = { client: after, idp: provider.origin }),
      );
      const record = JSON.parse(secrets.get(reference)!) as AuthRecord;
      expect(record.oauth2.token?.accessToken).toBe(kept);
    },
  );
});
