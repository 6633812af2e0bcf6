// @vitest-environment node
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
} from "@/engine/http/testing/loopback";
import { oauthClientKey, substitutedOAuthConfig } from "@/engine";
import { createDefaultAuth, type AuthRecord, type OAuthToken } from "@/model/auth-defaults";
import {
  autoRefreshDelay,
  createOAuthTokenRunner,
  LONGEST_TIMER_MS,
  renewable,
  tokenIdentity,
  tokenWriteBack,
  withToken,
} from "./token-runs";

const token = (changes: Partial<OAuthToken>): OAuthToken => ({
  accessToken: "t",
  tokenType: "Bearer",
  obtainedAt: 0,
  ...changes,
});

describe("when a token is renewed", () => {
  const day = 86_400_000;
  it.each<[string, OAuthToken, number, number | null]>([
    // An hour's token: a tenth would be six minutes; the lead stops at 30 seconds.
    ["an hour's token", token({ expiresAt: 3_600_000 }), 0, 3_570_000],
    ["a minute's token, a tenth before", token({ expiresAt: 60_000 }), 0, 54_000],
    ["a token nearly gone, after a second", token({ expiresAt: 500 }), 0, 1_000],
    ["an expired token, after a second", token({ expiresAt: 1_000 }), 5_000, 1_000],
    ["a token for 40 days, after the longest timer", token({ expiresAt: 40 * day }), 0, LONGEST_TIMER_MS],
    ["a token without expiry, never", token({}), 0, null],
  ])("%s", (_name, given, now, delay) => {
    expect(autoRefreshDelay(given, now)).toBe(delay);
  });

  it("only tokens that can be had again without the browser renew by themselves", () => {
    const auth = createDefaultAuth();
    const code = { ...auth, oauth2: { ...auth.oauth2, grantType: "authorization_code" as const } };
    expect(renewable({ ...code, oauth2: { ...code.oauth2, token: token({}) } })).toBe(false);
    expect(renewable({ ...code, oauth2: { ...code.oauth2, token: token({ refreshToken: "r" }) } })).toBe(true);
    expect(renewable({ ...auth, oauth2: { ...auth.oauth2, token: token({}) } })).toBe(true);
  });

  it("a token is written only into the client it was obtained for, variables substituted", () => {
    const base = createDefaultAuth();
    const auth = { ...base, oauth2: { ...base.oauth2, clientId: "{{client}}" } };
    const inA = { variables: { client: "app-a" } };
    const identity = tokenIdentity({ ...auth, type: "oauth2" }, inA);
    expect(withToken(auth, inA, identity, token({})).oauth2.token).toEqual(token({}));
    // The same record in another environment names another client.
    expect(withToken(auth, { variables: { client: "app-b" } }, identity, token({}))).toBe(auth);
    const edited = { ...auth, oauth2: { ...auth.oauth2, clientId: "changed" } };
    expect(withToken(edited, inA, identity, token({}))).toBe(edited);
  });
});

describe("a token kept for the record a send inherits from", () => {
  const base = createDefaultAuth();
  const clientOf = (client: string) => oauthClientKey(substitutedOAuthConfig(profile(null).oauth2, { client }));
  const profile = (held: OAuthToken | null): AuthRecord => ({
    ...base,
    type: "oauth2",
    oauth2: { ...base.oauth2, tokenUrl: "https://id.test/token", clientId: "{{client}}", token: held },
  });
  const inheriting: AuthRecord = { ...base, type: "inherit", inherit: { source: "workspace", profileId: "p1" } };
  const started = (held: AuthRecord, variables: Record<string, string>) => ({
    variables,
    workspaceProfiles: [{ id: "p1", name: "Shared", auth: held }],
  });

  it("is written when the record still names the client it was obtained for", () => {
    const obtained = token({ accessToken: "for-a", client: clientOf("app-a") });
    const home = tokenWriteBack(inheriting, started(profile(null), { client: "app-a" }), obtained)!;
    expect(home.sourceId).toBe("p1");
    expect(home.update(profile(null)).oauth2.token).toEqual(obtained);
    expect(home.update(profile(null), { client: "app-a" }).oauth2.token).toEqual(obtained);
  });

  it("leaves the token of the client chosen while it was on its way", () => {
    const home = tokenWriteBack(
      inheriting,
      started(profile(null), { client: "app-a" }),
      token({ accessToken: "for-a", client: clientOf("app-a") }),
    )!;
    // Another environment is chosen, and the profile gets a token for the client it names there.
    const forB = profile(token({ accessToken: "for-b", client: clientOf("app-b") }));
    expect(home.update(forB, { client: "app-b" })).toBe(forB);
  });
});

describe("the runner of one send", () => {
  let provider: LoopbackServer;
  let store: MemoryContentStore;
  beforeEach(async () => {
    provider = await startLoopbackServer();
    store = new MemoryContentStore();
    provider.route("/token", {
      headers: [["Content-Type", "application/json"]],
      body: JSON.stringify({ access_token: "fresh", token_type: "Bearer", expires_in: 60 }),
      delayMs: 50,
    });
  });
  afterEach(async () => {
    await provider.close();
  });

  const oauth = (changes: Partial<AuthRecord["oauth2"]> = {}): AuthRecord => {
    const auth = createDefaultAuth();
    return {
      ...auth,
      type: "oauth2",
      oauth2: { ...auth.oauth2, tokenUrl: `${provider.origin}/token`, clientId: "app", clientSecret: "s", ...changes },
    };
  };

  it("joins a second run to the first and writes nothing back", async () => {
    const request = { auth: oauth() };
    const runner = createOAuthTokenRunner(request, {}, loopbackTransport(store), store);
    const first = runner.run("initial");
    const second = runner.run("refresh");
    expect(runner.busy).toBe(true);
    expect(second).toBe(first);
    expect((await first)?.accessToken).toBe("fresh");
    expect(provider.received).toHaveLength(1);
    expect(runner.busy).toBe(false);
    expect(request.auth.oauth2.token).toBeNull();
  });

  it("follows inheritance to the profile's client", async () => {
    const inherit = { ...createDefaultAuth(), type: "inherit" as const };
    const runner = createOAuthTokenRunner(
      { auth: inherit },
      { workspace: { id: "p", name: "Shared", auth: oauth() } },
      loopbackTransport(store),
      store,
    );
    expect((await runner.run("initial"))?.accessToken).toBe("fresh");

    const broken = createOAuthTokenRunner(
      { auth: { ...inherit, inherit: { source: "workspace", profileId: "gone" } } },
      {},
      loopbackTransport(store),
      store,
    );
    await expect(broken.run("initial")).rejects.toThrow(
      "The selected shared authentication profile is unavailable for this request.",
    );
    expect(broken.error).toBe("The selected shared authentication profile is unavailable for this request.");
  });

  it("a record that needs the browser fails without opening it; one that is not OAuth answers null", async () => {
    const runner = createOAuthTokenRunner(
      { auth: oauth({ grantType: "authorization_code" }) },
      {},
      loopbackTransport(store),
      store,
    );
    await expect(runner.run("initial")).rejects.toThrow(
      "Open the dependency request and authorize in your browser first.",
    );
    expect(runner.error).toBe("Open the dependency request and authorize in your browser first.");
    expect(provider.received).toEqual([]);
    const none = createOAuthTokenRunner({ auth: createDefaultAuth() }, {}, loopbackTransport(store), store);
    await expect(none.run("initial")).resolves.toBeNull();
  });

  it("the send's signal cancels the token request, and a runner cancelled once stays so", async () => {
    const outer = new AbortController();
    const runner = createOAuthTokenRunner({ auth: oauth() }, {}, loopbackTransport(store), store, outer.signal);
    const running = runner.run("initial");
    outer.abort();
    await expect(running).rejects.toThrow();
    expect(runner.busy).toBe(false);

    const cancelled = createOAuthTokenRunner({ auth: oauth() }, {}, loopbackTransport(store), store);
    cancelled.cancel();
    await expect(cancelled.run("initial")).rejects.toThrow("Token request canceled.");
    expect(provider.received.length).toBeLessThanOrEqual(1);
  });
});
