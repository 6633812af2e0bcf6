import type { AuthProfile } from "@/model/workspace";
import { authBinding, resolveAuthInheritance, type AuthContext, type AuthSource } from "./auth-binding";
import { createDefaultAuth, normalizeAuth, type AuthRecord } from "@/model/auth-defaults";
import { applyWorkspaceAuthDefault, selectWorkspaceAuthProfile } from "./profiles";

const auth = (value: Record<string, unknown>): AuthRecord => normalizeAuth(value);
const bearer = (token: string, prefix = "Bearer") => auth({ type: "bearer", bearer: { token, prefix } });
const basic = (username: string, password: string) => auth({ type: "basic", basic: { username, password } });
const apiKey = (name: string, value: string, placement: "header" | "query" | "cookie") =>
  auth({ type: "api-key", apiKey: { name, value, placement } });
const inherit = (source: string, profileId?: string) =>
  auth({ type: "inherit", inherit: { source, ...(profileId ? { profileId } : {}) } });
const source = (id: string, record: AuthRecord): AuthSource => ({ id, name: id, auth: record });
const header = (value: string) => ({ binding: { target: "header", name: "Authorization", value } });

describe("authBinding", () => {
  const variables = { token: " abc ", user: "ann", lf: "a\nb" };

  it.each<[string, AuthRecord, object]>([
    ["no authentication", createDefaultAuth(), {}],
    ["a token typed with its scheme", bearer("bearer  abc"), header("Bearer abc")],
    ["another prefix", bearer("abc", "Token"), header("Token abc")],
    ["an empty prefix", bearer("abc", ""), header("abc")],
    ["a token from a variable, trimmed", bearer("{{token}}"), header("Bearer abc")],
    ["a token with a space inside", bearer("a b"), { error: "A bearer token cannot contain whitespace." }],
    ["an empty token", bearer("  "), { error: "Enter a bearer token." }],
    ["a prefix that is not a token", bearer("abc", "Be arer"), { error: "Enter a valid token prefix." }],
    ["a password with colons", basic("{{user}}", "p:w:d"), header(`Basic ${btoa("ann:p:w:d")}`)],
    ["an empty username", basic("", "secret"), header(`Basic ${btoa(":secret")}`)],
    ["a username with a colon", basic("a:b", "x"), { error: "A Basic Auth username cannot contain a colon." }],
    ["no credentials", basic("", ""), { error: "Enter a username and password." }],
    ["UTF-8 credentials", basic("ü", "€"), header("Basic w7w64oKs")],
    [
      "a header key named Content-Type",
      apiKey("content-TYPE", "k", "header"),
      {
        error: "Choose an authentication header such as X-API-Key or Authorization. For cookies, select Add to Cookie.",
      },
    ],
    [
      "a cookie key",
      apiKey("sid", "a b;c", "cookie"),
      { binding: { target: "cookie", name: "sid", value: "a%20b%3Bc" } },
    ],
    [
      "a query key with a space",
      apiKey("api key", "k", "query"),
      { binding: { target: "query", name: "api key", value: "k" } },
    ],
    [
      "a header key that is not a token",
      apiKey("X Key", "k", "header"),
      { error: "Enter a valid header or cookie name." },
    ],
    ["an empty key value", apiKey("X-Key", "", "header"), { error: "Enter an API key name and value." }],
    [
      "a key value with a line feed",
      apiKey("X-Key", "{{lf}}", "header"),
      { error: "Authentication cannot contain line breaks or null characters." },
    ],
    ["an undefined variable", bearer("{{nope}}"), { error: "Variable “nope” is not defined." }],
    ["OAuth without a token", auth({ type: "oauth2" }), { error: "Get an access token to authorize this request." }],
  ])("binds %s", (_name, record, expected) => {
    expect(authBinding(record, "https://api.test/", { variables })).toEqual(expected);
  });

  describe("an OAuth token is sent only for the client it was obtained for", () => {
    const keyed = (grant: string, tokenUrl: string, clientId: string, scopes: string) =>
      JSON.stringify([grant, tokenUrl, clientId, scopes]);
    const inEnvironment = { variables: { idp: "https://a.test", client: "app-a", scope: "read  write" } };
    const record = (client: string | undefined, changes: Record<string, unknown> = {}) =>
      auth({
        type: "oauth2",
        oauth2: {
          tokenUrl: "{{idp}}/token",
          clientId: "{{client}}",
          scopes: "{{scope}}",
          ...changes,
          token: { accessToken: "t", tokenType: "Bearer", obtainedAt: 0, ...(client ? { client } : {}) },
        },
      });
    const obtainedInA = keyed("client_credentials", "https://a.test/token", "app-a", "read write");
    const refused = { error: "Get an access token to authorize this request." };

    it.each<[string, AuthRecord, AuthContext, object]>([
      ["in the environment it came from", record(obtainedInA), inEnvironment, header("Bearer t")],
      [
        "where the token URL names another provider",
        record(obtainedInA),
        { variables: { ...inEnvironment.variables, idp: "https://b.test" } },
        refused,
      ],
      [
        "where the client id is another",
        record(obtainedInA),
        { variables: { ...inEnvironment.variables, client: "app-b" } },
        refused,
      ],
      [
        "where the scopes are others",
        record(obtainedInA),
        { variables: { ...inEnvironment.variables, scope: "admin" } },
        refused,
      ],
      ["under another grant", record(obtainedInA, { grantType: "authorization_code" }), inEnvironment, refused],
      ["where the client cannot be named", record(obtainedInA), {}, refused],
      // A token kept before tokens named their client.
      [
        "of old, for a client no variable names",
        record(undefined, { tokenUrl: "https://a.test/token", clientId: "x", scopes: "" }),
        {},
        header("Bearer t"),
      ],
      ["of old, for a client variables name", record(undefined), inEnvironment, refused],
    ])("%s", (_name, given, context, expected) => {
      expect(authBinding(given, "https://api.test/", context)).toEqual(expected);
    });
  });

  it("keeps the header of an expired OAuth token while refusing to send it", () => {
    const token = { accessToken: "t", tokenType: "Bearer", obtainedAt: 0, expiresAt: Date.now() - 1 };
    expect(authBinding(auth({ type: "oauth2", oauth2: { token } }), "")).toEqual({
      ...header("Bearer t"),
      error: "Access token expired. Refresh it in Auth before sending.",
    });
  });
});

describe("resolveAuthInheritance", () => {
  const key = bearer("k");

  it("ends a profile that inherits from the workspace again with the cycle message", () => {
    const looping = inherit("workspace");
    const context = { workspace: source("p", looping) };
    expect(resolveAuthInheritance(inherit("workspace"), context).error).toBe(
      "Authentication inheritance contains a cycle.",
    );
  });

  it.each<[string, AuthRecord, AuthContext, string]>([
    [
      "a profile id the context does not list",
      inherit("workspace", "gone"),
      { workspaceProfiles: [source("p", key)] },
      "The selected shared authentication profile is unavailable for this request.",
    ],
    ["no source at all", inherit("auto"), {}, "No authentication is configured for this workspace or environment."],
    [
      "a missing schema connection",
      inherit("schema"),
      { workspace: source("w", key) },
      "No authentication is configured for this workspace or environment.",
    ],
  ])("reports %s", (_name, record, context, error) => {
    expect(resolveAuthInheritance(record, context).error).toBe(error);
  });

  it("goes from an automatic environment record on to the workspace", () => {
    const context = { environment: source("env", inherit("auto")), workspaceProfiles: [source("p1", key)] };
    expect(resolveAuthInheritance(inherit("auto"), context)).toEqual({
      auth: key,
      source: context.workspaceProfiles[0],
    });
  });

  it("takes the named profile", () => {
    const second = bearer("second");
    const context = { workspace: source("p1", key), workspaceProfiles: [source("p1", key), source("p2", second)] };
    expect(resolveAuthInheritance(inherit("workspace", "p2"), context).auth).toBe(second);
  });
});

describe("workspace profiles", () => {
  const profile = (id: string, scope: AuthProfile["scope"], enabled = true, value = bearer(id)): AuthProfile => ({
    id,
    name: id,
    enabled,
    scope,
    value,
  });
  const config = {
    auth: [
      profile("off", "all", false),
      profile("none", "all", true, createDefaultAuth()),
      profile("any", "all"),
      profile("gql", "graphql"),
    ],
  };

  it.each([
    ["http", undefined, "any"],
    ["graphql", undefined, "gql"],
    ["graphql", "any", "any"],
    ["http", "gql", undefined],
    ["http", "off", undefined],
  ] as const)("selects for %s with id %s: %s", (kind, id, expected) => {
    expect(selectWorkspaceAuthProfile(config, kind, id)?.id).toBe(expected);
  });

  it("makes a request without authentication inherit the selected profile", () => {
    const request = {
      auth: createDefaultAuth(),
      workspace: { headersEnabled: true, authEnabled: true, headerOverrides: {} },
    };
    expect(applyWorkspaceAuthDefault(request, "graphql", config).auth.inherit).toEqual({
      source: "workspace",
      profileId: "gql",
    });
    const off = { ...request, workspace: { ...request.workspace, authEnabled: false } };
    expect(applyWorkspaceAuthDefault(off, "http", config)).toBe(off);
  });
});
