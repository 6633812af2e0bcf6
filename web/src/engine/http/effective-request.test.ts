import { normalizeAuth } from "@/model/auth-defaults";
import { createRequest, type AuthProfile, type Request, type SharedHeader } from "@/model/workspace";
import { effectiveTransportSettings } from "@/model/request-defaults";
import {
  applyHeaderEdits,
  applyParamEdits,
  detachSchemaConnection,
  effectiveRequest,
  requestBadgeCounts,
  requestHeaderRows,
  requestParamRows,
  type WorkspaceRequestConfig,
} from "./effective-request";

const shared = (id: string, name: string, scope: SharedHeader["scope"] = "all"): SharedHeader => ({
  id,
  name,
  value: `${name}-value`,
  enabled: true,
  scope,
});
const own = (id: string, name: string, value: string, enabled = true) => ({ id, name, value, enabled });
const request = (patch: Partial<Request> = {}): Request => ({ ...createRequest(), ...patch });
const config = (patch: Partial<WorkspaceRequestConfig> = {}): WorkspaceRequestConfig => ({
  headers: [],
  auth: [],
  ...patch,
});
const profile = (id: string, scope: AuthProfile["scope"], value: Record<string, unknown>): AuthProfile => ({
  id,
  name: id,
  enabled: true,
  scope,
  value: normalizeAuth(value),
});
const names = (rows: ReadonlyArray<{ name: string; enabled: boolean }>) =>
  rows.map((row) => `${row.name}${row.enabled ? "" : " (off)"}`);

describe("workspace headers", () => {
  const workspace = config({ headers: [shared("env", "X-Env"), shared("gql", "X-Gql", "graphql")] });
  const options = (headersEnabled: boolean, headerOverrides: Record<string, boolean> = {}) => ({
    headersEnabled,
    authEnabled: true,
    headerOverrides,
  });

  it.each<[string, Request, "http" | "graphql", string[]]>([
    [
      "a disabled own row shadows the shared header of the same name",
      request({ headers: [own("header-1", "x-env", "", false)] }),
      "graphql",
      ["X-Gql", "x-env (off)"],
    ],
    ["a GraphQL-only header stays out of an HTTP request", request({ headers: [] }), "http", ["X-Env"]],
    ["a GraphQL request gets it", request({ headers: [] }), "graphql", ["X-Env", "X-Gql"]],
    [
      "an override unticks one shared row",
      request({ headers: [], workspace: options(true, { env: false }) }),
      "graphql",
      ["X-Env (off)", "X-Gql"],
    ],
    [
      "switching shared headers off unticks every one",
      request({ headers: [], workspace: options(false) }),
      "graphql",
      ["X-Env (off)", "X-Gql (off)"],
    ],
  ])("%s", (_name, input, kind, expected) => {
    expect(names(effectiveRequest(input, kind, workspace).headers)).toEqual(expected);
  });

  it("marks shared rows read-only with their workspace id", () => {
    const [row] = effectiveRequest(request({ headers: [] }), "http", config({ headers: [shared("a", "X-A")] })).headers;
    expect(row).toEqual({
      id: "workspace-a",
      workspaceHeaderId: "a",
      name: "X-A",
      value: "X-A-value",
      enabled: true,
      readOnly: true,
      readOnlyReason: "Shared by the workspace. Configure it in Workspace settings.",
    });
  });

  it("keeps the shared header out when a disabled own row has its name, so nothing named X-Env is sent", () => {
    const headers = effectiveRequest(
      request({ headers: [own("header-1", "x-env", "mine", false)] }),
      "http",
      config({ headers: [shared("env", "X-Env")] }),
    ).headers;
    expect(headers).toEqual([own("header-1", "x-env", "mine", false)]);
  });
});

describe("workspace authentication", () => {
  const bearer = { type: "bearer", bearer: { token: "t", prefix: "Bearer" } };

  it("sends no authentication when the inherited workspace has no profile of the request's scope", () => {
    const inherit = normalizeAuth({ type: "inherit", inherit: { source: "workspace" } });
    const result = effectiveRequest(
      request({ auth: inherit }),
      "http",
      config({ auth: [profile("g", "graphql", bearer)] }),
    );
    expect(result.auth.type).toBe("none");
  });

  it("makes an HTTP request without authentication inherit the workspace profile", () => {
    const result = effectiveRequest(request(), "http", config({ auth: [profile("p", "all", bearer)] }));
    expect(result.auth.inherit).toEqual({ source: "workspace", profileId: "p" });
  });

  it("takes a schema connection's endpoint and resolves its authentication when detached", () => {
    const schemaAuth = normalizeAuth({ type: "api-key", apiKey: { name: "k", value: "v", placement: "query" } });
    const graphql = { query: "{a}", variables: "", operationName: "", schemaId: "s" };
    const input = request({
      method: "POST",
      graphql,
      auth: normalizeAuth({ type: "inherit", inherit: { source: "schema" } }),
    });
    const workspace = config({
      schemaConnections: [{ id: "s", name: "S", endpoint: "https://g.test/q?x=1", auth: schemaAuth }],
    });
    expect(effectiveRequest(input, "graphql", workspace)).toMatchObject({
      url: "https://g.test/q?x=1",
      params: [
        { key: "x", value: "1", enabled: true },
        { key: "", enabled: false },
      ],
      pathParams: [],
    });
    const detached = detachSchemaConnection(input, workspace);
    expect(detached.graphql).toEqual({ query: "{a}", variables: "", operationName: "" });
    expect(detached.auth).toEqual(schemaAuth);
    expect(detached.auth).not.toBe(schemaAuth);
  });
});

describe("header view", () => {
  const json = { ...createRequest().body, type: "json" as const, json: "{}" };

  it("shows one automatic Content-Type and brings the own row back when the body type goes", () => {
    const input = request({ body: json, headers: [own("header-1", "content-type", "text/plain")] });
    expect(requestHeaderRows(input, {}).map((row) => [row.name, row.value])).toEqual([
      ["Content-Type", "application/json"],
    ]);
    const none = request({ ...input, body: { ...json, type: "none" } });
    expect(requestHeaderRows(none, {}).map((row) => [row.name, row.value])).toEqual([["content-type", "text/plain"]]);
  });

  it("merges a cookie API key with the request's own cookies", () => {
    const auth = normalizeAuth({ type: "api-key", apiKey: { name: "sid", value: "k 1", placement: "cookie" } });
    const input = request({
      auth,
      headers: [own("header-1", "Cookie", "sid=old; theme=dark"), own("header-2", "X", "1")],
    });
    const [cookie, ...rest] = requestHeaderRows(input, {});
    expect(cookie).toMatchObject({
      id: "auth-header",
      name: "Cookie",
      value: "theme=dark; sid=k%201",
      secret: true,
      readOnly: true,
    });
    expect(rest.map((row) => row.name)).toEqual(["X"]);
  });

  it("replaces a same-named own header with the authentication header", () => {
    const auth = normalizeAuth({ type: "bearer", bearer: { token: "t", prefix: "Bearer" } });
    const rows = requestHeaderRows(request({ auth, headers: [own("header-1", " authorization ", "old")] }), {});
    expect(rows.map((row) => [row.id, row.value])).toEqual([["auth-header", "Bearer t"]]);
  });

  it("appends trace rows for the view only", () => {
    const input = { ...request({ headers: [] }), tracePropagation: "w3c" };
    expect(requestHeaderRows(input, {}).map((row) => [row.id, row.value])).toEqual([
      ["trace-generated-0", "{{$traceparent}}"],
    ]);
    expect(requestHeaderRows(input, {}, false)).toEqual([]);
  });

  it("keeps own rows hidden behind read-only ones and refuses new rows of their names", () => {
    const input = effectiveRequest(
      request({ body: json, headers: [own("header-1", "Content-Type", "text/plain"), own("header-2", "A", "1")] }),
      "http",
      config({ headers: [shared("w", "X-W")] }),
    );
    const edited = [
      ...requestHeaderRows(input, {}),
      own("header-3", "x-w", "mine"),
      own("header-4", "content-type", "text/xml"),
      own("header-5", "B", "2"),
    ].filter((row) => row.name !== "A");
    expect(applyHeaderEdits(input, edited, {}).headers).toEqual([
      own("header-1", "Content-Type", "text/plain"),
      own("header-5", "B", "2"),
    ]);
  });
});

describe("parameter view", () => {
  it("shows a query API key in place of the same-named parameter and rebuilds the URL around it", () => {
    const auth = normalizeAuth({ type: "api-key", apiKey: { name: "key", value: "s", placement: "query" } });
    const params = [{ id: "param-1", key: "key", value: "mine", enabled: true }];
    const input = request({ auth, url: "https://h/?key=mine", params });
    const view = requestParamRows(input, {});
    expect(view.map((row) => [row.id, row.key, row.value])).toEqual([["auth-query", "key", "s"]]);
    const edited = [...view, { id: "param-2", key: "q", value: "1", enabled: true }];
    expect(applyParamEdits(input, edited, {})).toMatchObject({
      params: [params[0], edited[1]],
      url: "https://h/?key=mine&q=1",
    });
  });
});

describe("badge counts", () => {
  it("counts what would be sent, trace rows and path parameters included", () => {
    const auth = normalizeAuth({ type: "api-key", apiKey: { name: "key", value: "s", placement: "query" } });
    const input = {
      ...request({
        auth,
        params: [
          { id: "param-1", key: "key", value: "hidden", enabled: true },
          { id: "param-2", key: "q", value: "", enabled: true },
          { id: "param-3", key: " ", value: "x", enabled: true },
        ],
        pathParams: [{ id: "path-param-1", key: "id", value: "", enabled: true }],
        headers: [own("header-1", "X", "1"), own("header-2", "Y", "2", false)],
      }),
      tracePropagation: "b3",
    };
    expect(requestBadgeCounts(input, {})).toEqual({ params: 3, headers: 2 });
  });
});

describe("transport settings", () => {
  it.each([
    [
      "bad values are dropped one by one",
      { settings: { timeoutMs: 0, maxRedirects: 5 } as never, useCookieJar: true },
      { timeoutMs: 60000, maxRedirects: 5, storeCookies: true },
    ],
    ["cookies are stored only when sent", { useCookieJar: false }, { storeCookies: false }],
    ["a stored choice wins", { useCookieJar: false, settings: { storeCookies: true } }, { storeCookies: true }],
  ])("%s", (_name, input, expected) => {
    expect(effectiveTransportSettings(input)).toMatchObject(expected);
  });
});
