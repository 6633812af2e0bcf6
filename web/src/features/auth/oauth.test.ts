// @vitest-environment node
import { createHash } from "node:crypto";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
  type Received,
  type Reply,
} from "@/engine/http/testing/loopback";
import { createDefaultAuth, type OAuthToken } from "@/model/auth-defaults";
import {
  authorizeWithPkce,
  checkOAuthEndpoint,
  createPkcePair,
  oauthConfigIdentity,
  requestOAuthToken,
  resolveOAuthConfig,
  type OAuthCallbackService,
  type OAuthConfig,
} from "./oauth";

const form = (received: Received) => Object.fromEntries(new URLSearchParams(received.body.toString()));
const header = (received: Received, name: string) =>
  received.headers.filter(([n]) => n.toLowerCase() === name.toLowerCase()).map(([, v]) => v);
const json = (value: unknown, status = 200): Reply => ({
  status,
  headers: [["Content-Type", "application/json"]],
  body: JSON.stringify(value),
});
const base64Url = (bytes: Buffer) => bytes.toString("base64url");

describe("OAuth token requests against a provider on loopback", () => {
  let provider: LoopbackServer;
  let store: MemoryContentStore;

  beforeEach(async () => {
    provider = await startLoopbackServer();
    store = new MemoryContentStore();
  });
  afterEach(async () => {
    await provider.close();
  });

  const config = (changes: Partial<OAuthConfig> = {}): OAuthConfig => ({
    ...createDefaultAuth().oauth2,
    tokenUrl: `${provider.origin}/token`,
    clientId: "app",
    clientSecret: "s3cret",
    ...changes,
  });
  const request = (given: OAuthConfig, mode: "initial" | "refresh" = "initial") =>
    requestOAuthToken(given, mode, undefined, loopbackTransport(store), store);

  it("client credentials: the form, the headers and the token of a good answer", async () => {
    provider.route("/token", json({ access_token: "tok-1", token_type: "bearer", expires_in: 3600, scope: "read" }));
    const before = Date.now();
    const token = await request(config({ scopes: "  read \n  write  " }));
    const sent = provider.received[0]!;
    expect(sent.method).toBe("POST");
    expect(header(sent, "content-type")).toEqual(["application/x-www-form-urlencoded"]);
    expect(header(sent, "accept")).toEqual(["application/json"]);
    expect(header(sent, "authorization")).toEqual([]);
    expect(sent.body.toString()).toBe(
      "grant_type=client_credentials&scope=read+write&client_id=app&client_secret=s3cret",
    );
    expect(token.accessToken).toBe("tok-1");
    expect(token.tokenType).toBe("Bearer");
    expect(token.obtainedAt).toBeGreaterThanOrEqual(before);
    expect(token.expiresAt).toBe(token.obtainedAt + 3_600_000);
    expect(token.refreshToken).toBeUndefined();
    expect(token.scope).toBe("read");
    // The answer held credentials: nothing of it stays in the response store.
    expect(store.bodies.size).toBe(0);
  });

  it("Basic client authentication form-encodes both halves; without a secret the id goes in the body", async () => {
    provider.route("/token", json({ access_token: "t", token_type: "Bearer" }));
    await request(config({ clientId: "my app", clientSecret: "p&ss:wörd", clientAuthentication: "basic" }));
    const basic = provider.received[0]!;
    expect(header(basic, "authorization")).toEqual([
      `Basic ${Buffer.from("my+app:p%26ss%3Aw%C3%B6rd").toString("base64")}`,
    ]);
    expect(form(basic)).toEqual({ grant_type: "client_credentials" });

    await expect(
      request(config({ clientSecret: "", clientAuthentication: "basic", grantType: "authorization_code" })),
    ).rejects.toThrow("Authorize in the browser to get a new token.");
    await request(
      config({
        clientSecret: "",
        clientAuthentication: "basic",
        token: { accessToken: "old", tokenType: "Bearer", obtainedAt: 0, refreshToken: "r-1" },
      }),
      "refresh",
    );
    const refresh = provider.received[1]!;
    expect(header(refresh, "authorization")).toEqual([]);
    expect(form(refresh)).toEqual({ grant_type: "refresh_token", refresh_token: "r-1", client_id: "app" });
  });

  it.each<[string, Reply, string | RegExp]>([
    ["a known error code", json({ error: "invalid_grant" }, 400), "(HTTP 400: invalid_grant)"],
    ["a provider's own code", json({ error: "expired_thing" }, 400), "(HTTP 400)"],
    [
      "an error with status 200",
      json({ error: "invalid_scope", access_token: "t", token_type: "Bearer" }),
      "(HTTP 200: invalid_scope)",
    ],
    ["a 500 without error", json({ access_token: "t", token_type: "Bearer" }, 500), "(HTTP 500)"],
    ["an HTML page", { body: "<html>sign in</html>" }, "Token endpoint returned non-JSON (HTTP 200)."],
    [
      "a redirect, which is not followed",
      { status: 302, headers: [["Location", "/elsewhere"]] },
      "Token endpoint redirected (HTTP 302). Token requests do not follow redirects: enter the address it redirects to as the Token URL.",
    ],
    [
      "a refusal the provider explains",
      json({ error: "invalid_client", error_description: "client secret expired" }, 401),
      'Token request failed (HTTP 401: invalid_client). Check the grant, client credentials and scopes. The provider says: "client secret expired"',
    ],
    [
      "a long explanation over several lines",
      json({ error: "invalid_grant", error_description: `line one\r\n${"é".repeat(100)}` }, 400),
      `scopes. The provider says: "line one ${"é".repeat(27)}…"`,
    ],
    [
      "an explanation that is no text",
      json({ error: "invalid_grant", error_description: { html: "<b>no</b>" } }, 400),
      /^Token request failed \(HTTP 400: invalid_grant\)\. Check the grant, client credentials and scopes\.$/,
    ],
    ["an array", json([1]), "Invalid token response."],
    ["null", json(null), "Invalid token response."],
    ["no access token", json({ token_type: "Bearer" }), "The provider did not return a valid access token."],
    ["an empty access token", json({ access_token: "", token_type: "Bearer" }), "valid access token"],
    ["an access token with a space", json({ access_token: "a b", token_type: "Bearer" }), "valid access token"],
    ["an access token with a NUL", json({ access_token: "tok\u0000en", token_type: "Bearer" }), "valid access token"],
    [
      "an access token ending in a NUL",
      json({ access_token: "token\u0000", token_type: "Bearer" }),
      "valid access token",
    ],
    [
      "an access token with CR LF",
      json({ access_token: "t\r\nX-Evil: 1", token_type: "Bearer" }),
      "valid access token",
    ],
    ["an access token with a tab", json({ access_token: "t\tu", token_type: "Bearer" }), "valid access token"],
    ["an access token with a bell", json({ access_token: "t\u0007u", token_type: "Bearer" }), "valid access token"],
    ["an access token with DEL", json({ access_token: "t\u007fu", token_type: "Bearer" }), "valid access token"],
    ["a number for a token", json({ access_token: 12, token_type: "Bearer" }), "valid access token"],
    ["a MAC token", json({ access_token: "t", token_type: "mac" }), "unsupported token type"],
    ["no token type", json({ access_token: "t" }), "unsupported token type"],
    ["a zero lifetime", json({ access_token: "t", token_type: "Bearer", expires_in: 0 }), "invalid or already expired"],
    [
      "a null lifetime",
      json({ access_token: "t", token_type: "Bearer", expires_in: null }),
      "invalid or already expired",
    ],
    [
      "a negative lifetime",
      json({ access_token: "t", token_type: "Bearer", expires_in: -5 }),
      "invalid or already expired",
    ],
    [
      "a wordy lifetime",
      json({ access_token: "t", token_type: "Bearer", expires_in: "soon" }),
      "invalid or already expired",
    ],
  ])("refuses %s and releases the answer", async (_name, reply, message) => {
    provider.route("/token", reply);
    provider.route("/elsewhere", json({ access_token: "t", token_type: "Bearer" }));
    await expect(request(config())).rejects.toThrow(message);
    expect(provider.received.map((r) => r.url)).toEqual(["/token"]);
    expect(store.bodies.size).toBe(0);
  });

  it("an answer of 1 MiB or more is refused and released", async () => {
    provider.route("/token", { body: `{"access_token":"${"a".repeat(1_048_576)}","token_type":"Bearer"}` });
    await expect(request(config())).rejects.toThrow(
      "Token endpoint responses at or above the 1 MiB safety limit are not supported yet.",
    );
    expect(store.bodies.size).toBe(0);
  });

  it.each<[string, unknown, number | undefined]>([
    ["a text lifetime", "3600", 3_600_000],
    ["a fractional lifetime", 1.5, 1_500],
    ["no lifetime", undefined, undefined],
  ])("reads %s", async (_name, lifetime, span) => {
    provider.route("/token", json({ access_token: "t", token_type: "BEARER", expires_in: lifetime }));
    const token = await request(config());
    expect(token.expiresAt === undefined ? undefined : token.expiresAt - token.obtainedAt).toBe(span);
  });

  it("a refresh keeps the refresh token and scope the answer leaves out; a first grant has none", async () => {
    const held: OAuthToken = {
      accessToken: "old",
      tokenType: "Bearer",
      obtainedAt: 0,
      refreshToken: "r-1",
      scope: "a b",
    };
    provider.route("/token", json({ access_token: "new", token_type: "Bearer" }));
    const refreshed = await request(config({ token: held, scopes: "configured" }), "refresh");
    expect(refreshed).toMatchObject({ accessToken: "new", refreshToken: "r-1", scope: "a b" });
    expect(form(provider.received[0]!)).toMatchObject({ grant_type: "refresh_token", refresh_token: "r-1" });

    const first = await request(config({ token: held, scopes: "configured" }), "initial");
    expect(first.refreshToken).toBeUndefined();
    expect(form(provider.received[1]!).grant_type).toBe("client_credentials");
    expect((await request(config({ scopes: "configured" }))).scope).toBe("configured");

    // A client-credentials token without a refresh token is renewed by a new grant.
    await request(config({ token: { ...held, refreshToken: undefined } }), "refresh");
    expect(form(provider.received[3]!).grant_type).toBe("client_credentials");
  });

  it("a token names its client, and another environment's client never gets its refresh token", async () => {
    provider.route("/token", json({ access_token: "a-1", token_type: "Bearer", refresh_token: "r-a" }));
    const stated = config({ clientId: "{{client}}", scopes: " {{scope}} " });
    const inA = { variables: { client: "app-a", scope: "read" } };
    const obtained = await request(resolveOAuthConfig(stated, inA));
    expect(obtained.client).toBe(JSON.stringify(["client_credentials", `${provider.origin}/token`, "app-a", "read"]));

    const holding = { ...stated, token: obtained };
    expect(resolveOAuthConfig(holding, inA).token).toBe(obtained);
    const inB = resolveOAuthConfig(holding, { variables: { client: "app-b", scope: "read" } });
    expect(inB.token).toBeNull();
    await request(inB, "refresh");
    expect(form(provider.received[1]!)).toEqual({
      grant_type: "client_credentials",
      scope: "read",
      client_id: "app-b",
      client_secret: "s3cret",
    });
  });

  it("checks the endpoint and the client before sending anything", async () => {
    await expect(request(config({ clientId: "  " }))).rejects.toThrow("Enter a Client ID.");
    await expect(request(config({ clientSecret: "" }))).rejects.toThrow("Enter a Client Secret.");
    await expect(request(config({ tokenUrl: "http://10.0.0.5/token" }))).rejects.toThrow(
      "OAuth endpoints require HTTPS. HTTP is supported for local development.",
    );
    expect(provider.received).toEqual([]);
  });

  describe("authorization code with PKCE", () => {
    const callbackUri = "http://127.0.0.1:8976/oauth/callback";
    // Plays the native sign-in: the provider's page, the browser and the loopback callback.
    const signIn = (answer: (url: URL) => unknown) => {
      const calls: Array<Record<string, unknown>> = [];
      const service: OAuthCallbackService = {
        authorize: async (call) => {
          calls.push(call);
          return answer(new URL(call.authorizationUrl as string));
        },
        cancel: async () => undefined,
      };
      return { calls, service };
    };
    const pkceConfig = (changes: Partial<OAuthConfig> = {}) =>
      config({
        grantType: "authorization_code",
        authorizationUrl: "https://id.example/authorize?scope=old&state=old&keep=1",
        redirectUri: callbackUri,
        clientSecret: "",
        scopes: " read   profile ",
        ...changes,
      });

    it("sends the browser to the provider with the challenge and trades the code with the verifier", async () => {
      provider.route("/token", json({ access_token: "t", token_type: "Bearer", refresh_token: "r" }));
      const { calls, service } = signIn(() => "the-code");
      const token = await authorizeWithPkce(pkceConfig(), "session-7", service, loopbackTransport(store), store);
      expect(token).toMatchObject({ accessToken: "t", refreshToken: "r" });

      const call = calls[0]!;
      const url = new URL(call.authorizationUrl as string);
      expect([...url.searchParams.keys()]).toEqual([
        "scope",
        "state",
        "keep",
        "response_type",
        "client_id",
        "redirect_uri",
        "code_challenge",
        "code_challenge_method",
      ]);
      const state = url.searchParams.get("state")!;
      expect(call).toEqual({ authorizationUrl: url.href, redirectUri: callbackUri, state, sessionId: "session-7" });
      expect(url.searchParams.get("scope")).toBe("read profile");
      expect(url.searchParams.get("response_type")).toBe("code");
      expect(url.searchParams.get("redirect_uri")).toBe(callbackUri);
      expect(url.searchParams.get("code_challenge_method")).toBe("S256");
      expect(state).toMatch(/^[A-Za-z0-9_-]{43}$/);

      const sent = form(provider.received[0]!);
      expect(sent).toEqual({
        grant_type: "authorization_code",
        code: "the-code",
        code_verifier: sent.code_verifier,
        redirect_uri: callbackUri,
        client_id: "app",
      });
      expect(sent.code_verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
      expect(url.searchParams.get("code_challenge")).toBe(
        base64Url(createHash("sha256").update(sent.code_verifier!).digest()),
      );
      expect(store.bodies.size).toBe(0);
    });

    const rule = "Use a callback such as http://127.0.0.1:8976/oauth/callback and register it with your provider.";
    const portZero =
      "The callback's port 0 cannot receive the provider's redirect. Use a port from 1 to 65535, such as 8976, and register that callback with your provider.";
    it.each([
      ["http://localhost:8976/oauth/callback", rule],
      ["https://127.0.0.1:8976/oauth/callback", rule],
      ["http://127.0.0.1/oauth/callback", rule],
      ["http://127.0.0.1:80/oauth/callback", rule],
      ["http://127.0.0.1:8976/oauth/callback?x=1", rule],
      ["http://127.0.0.1:8976/oauth/callback#top", rule],
      ["http://127.0.0.1:0/oauth/callback", portZero],
      ["http://127.0.0.1:00000/oauth/callback", portZero],
      ["http://127.0.0.1:0", portZero],
    ])("refuses the callback %s without opening the browser", async (redirectUri, sentence) => {
      const { calls, service } = signIn(() => "code");
      await expect(
        authorizeWithPkce(pkceConfig({ redirectUri }), "s", service, loopbackTransport(store), store),
      ).rejects.toThrow(sentence);
      expect(calls).toEqual([]);
    });

    it.each([["http://127.0.0.1:1/cb"], ["http://127.0.0.1:65535/"]])(
      "takes the callback %s at either end of the ports",
      async (redirectUri) => {
        provider.route("/token", json({ access_token: "t", token_type: "Bearer" }));
        const { calls, service } = signIn(() => "code");
        await expect(
          authorizeWithPkce(pkceConfig({ redirectUri }), "s", service, loopbackTransport(store), store),
        ).resolves.toMatchObject({ accessToken: "t" });
        expect(calls.map((call) => call.redirectUri)).toEqual([redirectUri]);
      },
    );

    it("a sign-in that was cancelled meanwhile sends no token request", async () => {
      const controller = new AbortController();
      const { service } = signIn(() => {
        controller.abort();
        return "code";
      });
      await expect(
        authorizeWithPkce(pkceConfig(), "s", service, loopbackTransport(store), store, controller.signal),
      ).rejects.toThrow("Token request canceled.");
      expect(provider.received).toEqual([]);
    });

    it("the native sentence of a failed sign-in reaches the caller unchanged", async () => {
      const { service } = signIn(() => {
        throw new Error("Authorization was declined by the provider.");
      });
      await expect(authorizeWithPkce(pkceConfig(), "s", service, loopbackTransport(store), store)).rejects.toThrow(
        "Authorization was declined by the provider.",
      );
    });
  });
});

describe("OAuth configuration rules", () => {
  it.each([
    ["https://id.example/token", null],
    ["http://localhost:3000/token", null],
    ["http://127.0.0.1/token", null],
    ["http://[::1]:9/token", null],
    ["http://10.0.0.5/token", "OAuth endpoints require HTTPS. HTTP is supported for local development."],
    ["http://id.example/token", "OAuth endpoints require HTTPS. HTTP is supported for local development."],
    ["https://id.example/token#frag", "OAuth endpoint URLs cannot contain a fragment."],
    ["https://id.example/token#", null],
    ["nope", "Enter a valid HTTP or HTTPS URL."],
  ])("checkOAuthEndpoint(%s)", (url, message) => {
    if (message === null) expect(checkOAuthEndpoint(url)).toBeInstanceOf(URL);
    else expect(() => checkOAuthEndpoint(url)).toThrow(message);
  });

  it("substitutes variables into the addresses and credentials only, and the identity ignores them", () => {
    const base: OAuthConfig = {
      ...createDefaultAuth().oauth2,
      tokenUrl: "{{host}}/token",
      authorizationUrl: "{{host}}/auth",
      clientId: "{{id}}",
      clientSecret: "{{secret}}",
      scopes: "{{scope}}",
      redirectUri: "http://127.0.0.1:{{port}}/cb",
    };
    const resolved = resolveOAuthConfig(base, {
      variables: { host: "https://id.example", id: "app", secret: "s", scope: "read", port: "9000" },
    });
    expect(resolved).toMatchObject({
      tokenUrl: "https://id.example/token",
      authorizationUrl: "https://id.example/auth",
      clientId: "app",
      clientSecret: "s",
      scopes: "read",
      redirectUri: "http://127.0.0.1:9000/cb",
      grantType: "client_credentials",
    });
    expect(oauthConfigIdentity(base)).toBe(
      JSON.stringify([
        "client_credentials",
        "{{host}}/auth",
        "{{host}}/token",
        "{{id}}",
        "{{secret}}",
        "{{scope}}",
        "http://127.0.0.1:{{port}}/cb",
        "body",
      ]),
    );
    const token: OAuthToken = { accessToken: "t", tokenType: "Bearer", obtainedAt: 1 };
    expect(oauthConfigIdentity({ ...base, token, autoRefresh: false })).toBe(oauthConfigIdentity(base));
  });

  it("PKCE: the challenge of a known verifier, and fresh random values otherwise", async () => {
    const known = await createPkcePair("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    expect(known.challenge).toBe("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const a = await createPkcePair();
    const b = await createPkcePair();
    expect(a.verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(new Set([a.verifier, a.state, b.verifier, b.state]).size).toBe(4);
  });
});
