// @vitest-environment node
// A trace lookup whose integration inherits OAuth 2 from a workspace profile renews the profile's
// token against a real provider on 127.0.0.1, and hands the renewed token back to the profile.
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
} from "@/engine/http/testing/loopback";
import { createDefaultAuth, type AuthRecord } from "@/model/auth-defaults";
import {
  AUTH_UNAVAILABLE,
  boundIntegrationAuth,
  integrationEndpointReference,
  integrationSecretReference,
  resolveTraceConnection,
} from "./connection";

describe("a trace lookup with inherited OAuth 2", () => {
  let provider: LoopbackServer;
  beforeAll(async () => {
    provider = await startLoopbackServer();
    // A provider that rotates refresh tokens: the one it was given is spent.
    provider.route("/token", {
      headers: [["Content-Type", "application/json"]],
      body: JSON.stringify({ access_token: "fresh", token_type: "Bearer", expires_in: 3600, refresh_token: "r-2" }),
    });
  });
  afterAll(() => provider.close());

  it("keeps the renewed token, with its rotated refresh token, in the profile it came from", async () => {
    const base = createDefaultAuth();
    const profile: AuthRecord = {
      ...base,
      type: "oauth2",
      oauth2: {
        ...base.oauth2,
        grantType: "authorization_code",
        tokenUrl: `${provider.origin}/token`,
        clientId: "app",
        token: { accessToken: "stale", tokenType: "Bearer", obtainedAt: 0, expiresAt: 1, refreshToken: "r-1" },
      },
    };
    const secrets = new Map([
      [
        integrationSecretReference("w", "jaeger", "auth"),
        JSON.stringify({ ...base, type: "inherit", inherit: { source: "workspace", profileId: "team" } }),
      ],
      // Saved for the endpoint the integration names.
      [integrationEndpointReference(integrationSecretReference("w", "jaeger", "auth")), "https://jaeger.test"],
    ]);
    const store = new MemoryContentStore();
    const kept: Array<[string, (auth: AuthRecord) => AuthRecord]> = [];
    const connection = await resolveTraceConnection(
      { id: "jaeger", config: { endpoint: "https://jaeger.test", auth: "request" } },
      "w",
      { workspaceProfiles: [{ id: "team", name: "Team", auth: profile }] },
      {
        secureStore: { get: async (reference) => secrets.get(reference) ?? null, set: async () => {} },
        httpTransport: loopbackTransport(store),
        responseContent: store,
        onTokenObtained: (id, update) => kept.push([id, update]),
      },
      new AbortController().signal,
    );
    expect(connection?.headers).toContainEqual(["Authorization", "Bearer fresh"]);
    expect(kept.map(([id]) => id)).toEqual(["team"]);
    const updated = kept[0]![1](profile);
    expect(updated.oauth2.token).toMatchObject({ accessToken: "fresh", refreshToken: "r-2" });
    // A profile edited meanwhile to another client is left as it is.
    const edited = { ...profile, oauth2: { ...profile.oauth2, clientId: "other" } };
    expect(kept[0]![1](edited)).toBe(edited);
  });
});

describe("a trace lookup that renews the integration's own OAuth 2 token", () => {
  const reference = integrationSecretReference("w", "jaeger", "auth");
  const base = createDefaultAuth();
  const record: AuthRecord = {
    ...base,
    type: "oauth2",
    oauth2: {
      ...base.oauth2,
      grantType: "client_credentials",
      clientId: "app",
      clientSecret: "s",
      autoRefresh: true,
      token: { accessToken: "stale", tokenType: "Bearer", obtainedAt: 0, expiresAt: 1 },
    },
  };
  let provider: LoopbackServer;
  let secrets: Map<string, string>;
  // What the settings save while the token request is on its way; null saves nothing.
  let savedMeanwhile: AuthRecord | null;
  beforeAll(async () => {
    provider = await startLoopbackServer();
    provider.route("/token", () => {
      if (savedMeanwhile) secrets.set(reference, JSON.stringify(savedMeanwhile));
      return {
        headers: [["Content-Type", "application/json"]],
        body: JSON.stringify({ access_token: "fresh", token_type: "Bearer", expires_in: 3600 }),
      };
    });
  });
  afterAll(() => provider.close());

  function lookup() {
    const store = new MemoryContentStore();
    return resolveTraceConnection(
      { id: "jaeger", config: { endpoint: "https://jaeger.test", auth: "request" } },
      "w",
      { variables: {} },
      {
        secureStore: {
          get: async (key) => secrets.get(key) ?? null,
          set: async (key, value) => void secrets.set(key, value),
        },
        httpTransport: loopbackTransport(store),
        responseContent: store,
      },
      new AbortController().signal,
    );
  }

  function withProvider(auth: AuthRecord): AuthRecord {
    return { ...auth, oauth2: { ...auth.oauth2, tokenUrl: `${provider.origin}/token` } };
  }

  function prepare(stored: string) {
    secrets = new Map([
      [reference, stored],
      [integrationEndpointReference(reference), "https://jaeger.test"],
    ]);
  }

  it.each<{ case: string; edit: (auth: AuthRecord) => AuthRecord; keepsToken: boolean }>([
    {
      case: "keeps what the settings saved meanwhile and gives it the token",
      edit: (auth) => ({ ...auth, oauth2: { ...auth.oauth2, autoRefresh: false } }),
      keepsToken: true,
    },
    {
      case: "leaves a record saved meanwhile for another client as it was",
      edit: (auth) => ({ ...auth, oauth2: { ...auth.oauth2, clientId: "other" } }),
      keepsToken: false,
    },
  ])("$case", async ({ edit, keepsToken }) => {
    const stored = withProvider(record);
    const edited = edit(stored);
    // As the settings save it: its client secret bound to the token URL it names.
    prepare(JSON.stringify(boundIntegrationAuth(stored, { workspaceId: "w", id: "jaeger", name: "Traces" }, {})));
    savedMeanwhile = edited;
    const connection = await lookup();
    expect(connection?.headers).toContainEqual(["Authorization", "Bearer fresh"]);
    const now = JSON.parse(secrets.get(reference)!) as AuthRecord;
    expect(now).toEqual(
      keepsToken
        ? { ...edited, oauth2: { ...edited.oauth2, token: expect.objectContaining({ accessToken: "fresh" }) } }
        : edited,
    );
  });

  it("says the authentication is unavailable for a stored record that is no JSON", async () => {
    prepare("{not json");
    savedMeanwhile = null;
    await expect(lookup()).rejects.toThrow(new Error(AUTH_UNAVAILABLE));
  });
});
