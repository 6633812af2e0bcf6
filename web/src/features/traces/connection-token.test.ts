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
import { integrationEndpointReference, integrationSecretReference, resolveTraceConnection } from "./connection";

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
