import { createDefaultAuth, type AuthRecord } from "@/model/auth-defaults";
import { createSchemaConnectionDocument, type SchemaDocument } from "@/model/workspace";
import {
  currentCacheIdentity,
  relativeAge,
  schemaCacheIdentity,
  schemaConnectionStatus,
  UNRESOLVED_IDENTITY,
  type IdentityConfig,
} from "./identity";

const bearer = (token: string): AuthRecord => ({
  ...createDefaultAuth(),
  type: "bearer",
  bearer: { token, prefix: "Bearer" },
});

function connection(patch: Partial<SchemaDocument> = {}): SchemaDocument {
  return {
    ...createSchemaConnectionDocument(),
    endpoint: "{{host}}/graphql",
    auth: bearer("{{token}}"),
    introspectionHeaders: [
      { id: "header-1", name: "X-Client", value: "yorl", enabled: true },
      { id: "header-2", name: "X-Off", value: "off", enabled: false },
    ],
    ...patch,
  };
}

const config: IdentityConfig = {
  headers: [
    { id: "h1", name: "X-Team", value: "core", enabled: true, scope: "graphql" },
    { id: "h2", name: "X-Http-Only", value: "1", enabled: true, scope: "http" },
    { id: "h3", name: "x-client", value: "shadowed", enabled: true, scope: "all" },
  ],
  auth: [],
};
const variables = { host: "http://127.0.0.1:4000", token: "t-1" };

const identity = (
  c: SchemaDocument,
  cfg = config,
  vars: Record<string, string> = variables,
  env: string | null = "env-a",
) => schemaCacheIdentity(c, cfg, vars, env);

describe("schemaCacheIdentity", () => {
  it("is the SHA-256 of the settings with their variables substituted", async () => {
    const base = await identity(connection());
    expect(base).toMatch(/^[0-9a-f]{64}$/);
    // The same settings written out without templates give the same identity.
    const literal = connection({ endpoint: "http://127.0.0.1:4000/graphql", auth: bearer("t-1") });
    expect(await identity(literal, config, {})).toBe(base);
  });

  const changes: Array<[string, () => Promise<string>]> = [
    ["the endpoint", () => identity(connection({ endpoint: "{{host}}/v2" }))],
    ["a variable the endpoint uses", () => identity(connection(), config, { ...variables, host: "http://other" })],
    ["the environment, even with the same values", () => identity(connection(), config, variables, "env-b")],
    ["no environment", () => identity(connection(), config, variables, null)],
    ["the bearer token", () => identity(connection({ auth: bearer("t-2") }))],
    ["the auth type", () => identity(connection({ auth: { ...bearer("{{token}}"), type: "none" } }))],
    [
      "an enabled introspection header",
      () =>
        identity(
          connection({ introspectionHeaders: [{ id: "header-1", name: "X-Client", value: "other", enabled: true }] }),
        ),
    ],
    [
      "a GraphQL workspace header",
      () =>
        identity(connection(), {
          ...config,
          headers: [{ ...config.headers[0]!, value: "web" }, ...config.headers.slice(1)],
        }),
    ],
    ["a file source", () => identity(connection({ schemaSource: { type: "sdl-file", location: "/tmp/a.graphql" } }))],
    [
      "the file's location",
      () => identity(connection({ schemaSource: { type: "introspection-json", location: "/tmp/b.json" } })),
    ],
  ];
  it.each(changes)("changes with %s", async (_name, changed) => {
    expect(await changed()).not.toBe(await identity(connection()));
  });

  const kept: Array<[string, () => Promise<string>]> = [
    ["the name", () => identity(connection({ name: "Renamed" }))],
    [
      "the saved SDL and its status",
      () => identity(connection({ sdl: "type Query { a: Int }", fetchStatus: "error" })),
    ],
    [
      "a disabled introspection header",
      () =>
        identity(
          connection({
            introspectionHeaders: [
              { id: "header-1", name: "X-Client", value: "yorl", enabled: true },
              { id: "header-2", name: "X-Off", value: "changed", enabled: false },
            ],
          }),
        ),
    ],
    [
      "an HTTP-only workspace header",
      () =>
        identity(connection(), {
          ...config,
          headers: config.headers.map((h) => (h.id === "h2" ? { ...h, value: "2" } : h)),
        }),
    ],
    [
      "a workspace header the connection's own header shadows",
      () =>
        identity(connection(), {
          ...config,
          headers: config.headers.map((h) => (h.id === "h3" ? { ...h, value: "x" } : h)),
        }),
    ],
    ["an unused variable", () => identity(connection(), config, { ...variables, unused: "1" })],
    [
      "the explorer's selection",
      () => identity(connection({ ui: { selectedType: "User", selectedField: null, sourcePaneOpen: false } })),
    ],
  ];
  it.each(kept)("stays the same with %s", async (_name, same) => {
    expect(await same()).toBe(await identity(connection()));
  });

  it("leaves the OAuth token out but keeps the client settings", async () => {
    const oauth = (token: string | null, clientId = "app"): AuthRecord => {
      const auth = createDefaultAuth();
      return {
        ...auth,
        type: "oauth2",
        oauth2: {
          ...auth.oauth2,
          clientId,
          tokenUrl: "https://id.test/token",
          token: token === null ? null : { accessToken: token, tokenType: "Bearer", obtainedAt: 1 },
        },
      };
    };
    const before = await identity(connection({ auth: oauth(null) }));
    expect(await identity(connection({ auth: oauth("fresh") }))).toBe(before);
    expect(await identity(connection({ auth: oauth(null, "other") }))).not.toBe(before);
  });

  it("follows inheritance to the workspace's GraphQL profile", async () => {
    const inherit: AuthRecord = { ...createDefaultAuth(), type: "inherit", inherit: { source: "workspace" } };
    const profile = (token: string, scope: "graphql" | "http") => ({
      id: "p1",
      name: "Shared",
      enabled: true,
      scope,
      value: bearer(token),
    });
    const withProfile = (token: string, scope: "graphql" | "http" = "graphql") =>
      identity(connection({ auth: inherit }), { ...config, auth: [profile(token, scope)] });
    // Inheriting a profile reads as that profile's own auth.
    expect(await withProfile("{{token}}")).toBe(await identity(connection()));
    expect(await withProfile("other")).not.toBe(await withProfile("{{token}}"));
    // A profile for HTTP requests only is not inherited: the failure of the resolution is what counts.
    expect(await withProfile("a", "http")).toBe(await withProfile("b", "http"));
    expect(await withProfile("a", "http")).not.toBe(await withProfile("a"));
  });

  it("fails on an undefined variable, which callers turn into the unresolved identity", async () => {
    await expect(identity(connection(), config, { host: "h" })).rejects.toThrow(/token/);
    expect(await currentCacheIdentity(connection(), config, { host: "h" }, null)).toBe(UNRESOLVED_IDENTITY);
  });
});

describe("schemaConnectionStatus", () => {
  const sdl = "type Query { a: Int }";
  it.each([
    [{ fetchStatus: "loading" as const, sdl, fetchError: "old" }, "same", "Loading"],
    [{ fetchStatus: "error" as const, sdl }, "same", "Error"],
    [{ fetchError: "Introspection failed: HTTP 401 Unauthorized", sdl, cacheIdentity: "same" }, "same", "Error"],
    [{ sdl, cacheIdentity: "same" }, "same", "Loaded"],
    [{ sdl, cacheIdentity: "same" }, "other", "Stale"],
    [{ sdl, cacheIdentity: "same" }, UNRESOLVED_IDENTITY, "Stale"],
    [{ sdl, cacheIdentity: "changed" }, "same", "Stale"],
    [{ sdl, cacheIdentity: "same" }, null, "Loaded"],
    [{ sdl }, "other", "Loaded"],
    [{ sdl: "" }, "other", "Not fetched"],
    [{ sdl: "", cacheIdentity: "x" }, "other", "Not fetched"],
  ])("%o with the current identity %s is %s", (document, current, expected) => {
    expect(schemaConnectionStatus(document, current)).toBe(expected);
  });
});

describe("relativeAge", () => {
  const at = Date.parse("2026-03-01T12:00:00Z");
  it.each([
    [0, "just now"],
    [-5_000, "just now"],
    [59_999, "just now"],
    [60_000, "1m ago"],
    [3_599_000, "59m ago"],
    [3_600_000, "1h ago"],
    [86_399_000, "23h ago"],
    [86_400_000, "1d ago"],
    [10 * 86_400_000 + 5, "10d ago"],
  ])("%i ms after loading reads %s", (elapsed, text) => {
    expect(relativeAge(new Date(at).toISOString(), at + elapsed)).toBe(text);
  });
});
