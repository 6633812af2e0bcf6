// @vitest-environment node
import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import type { DynamicVariable, SourceDocument } from "@/features/dynamic-variables/plan";
import { effectiveRequest, type EffectiveRequest } from "@/engine/http/effective-request";
import { startLoopbackServer, type LoopbackServer } from "@/engine/http/testing/loopback";
import { createRequest, type Request, type Variable } from "@/model/workspace";
import { codeDynamicContext, type DynamicSendingInput } from "@/features/composer/dynamic-sending";
import { buildDependencyScript, isDependencyFailure, type DependencyScriptOptions } from "./dependency-script";

const run = promisify(execFile);
const CONFIG = { headers: [], auth: [] };

const dynamic = (id: string, name: string, documentId: string, expression: string): DynamicVariable => ({
  id,
  name,
  kind: "dynamic-request",
  enabled: true,
  sensitive: true,
  documentId,
  expression,
  language: "jsonpath",
  refresh: "every-time",
  environment: { type: "current" },
});
const statik = (name: string, value: string, sensitive = false): Variable => ({
  id: `static-${name}`,
  name,
  kind: "static",
  enabled: true,
  sensitive,
  value,
});
const doc = (id: string, name: string, patch: Partial<Request>): SourceDocument => ({
  id,
  name,
  kind: "http",
  request: { ...createRequest(), ...patch },
});
const rootOf = (patch: Partial<Request>): EffectiveRequest =>
  effectiveRequest({ ...createRequest(), ...patch }, "http", CONFIG);

function optionsFor(variables: readonly Variable[], documents: readonly SourceDocument[]): DependencyScriptOptions {
  const sensitive = variables.filter((v) => v.sensitive).map((v) => v.name);
  return {
    rootId: "root",
    environmentId: "dev",
    documents,
    variablesForEnvironment: () => variables,
    workspaceConfig: CONFIG,
    contextForDocument: () => ({ sensitiveVariableNames: sensitive }),
  };
}

const header = (headers: ReadonlyArray<[string, string]>, name: string) =>
  headers.find(([n]) => n.toLowerCase() === name.toLowerCase())?.[1];

describe("the dependency script run by bash with curl and jq", () => {
  let server: LoopbackServer;
  let folder: string;

  beforeEach(async () => {
    server = await startLoopbackServer();
    folder = mkdtempSync(path.join(tmpdir(), "yorl-script-"));
  });
  afterEach(async () => {
    await server.close();
    rmSync(folder, { recursive: true, force: true });
  });

  const bash = async (script: string) => {
    const result = await run("bash", ["-c", script], { cwd: folder, timeout: 20_000 });
    return result.stdout;
  };

  const HOSTILE = `it's $(touch pwned-a) \`touch pwned-b\` "q" \\ $HOME`;

  it("sends the sources first and the root with their values, every hostile value inert", async () => {
    server.route("/login", (received) => ({
      headers: [["Content-Type", "application/json"]],
      body: JSON.stringify({
        data: { token: `tok-${received.headers.find(([n]) => n === "X-User")?.[1]}` },
        count: 3,
        note: `line one\nline $(touch pwned-c) two`,
      }),
    }));
    server.route("/orders/7", { body: "done" });
    const variables = [
      statik("user", HOSTILE),
      statik("secret", "s3cret-static", true),
      dynamic("v-token", "token", "login", "$.data.token"),
      dynamic("v-count", "count", "login", "$.count"),
      dynamic("v-note", "note", "login", "$.note"),
    ];
    const documents = [
      doc("login", "Login", {
        method: "POST",
        url: `${server.origin}/login`,
        headers: [{ id: "header-1", name: "X-User", value: "{{user}}", enabled: true }],
      }),
    ];
    const root = rootOf({
      method: "PUT",
      url: `${server.origin}/orders/:id?q={{note}}&s={{secret}}`,
      pathParams: [{ id: "path-param-1", key: "id", value: "7", enabled: true }],
      headers: [
        { id: "header-1", name: "X-Note", value: HOSTILE, enabled: true },
        { id: "header-2", name: "Content-Type", value: "application/json", enabled: true },
      ],
      auth: { ...createRequest().auth, type: "bearer", bearer: { prefix: "Bearer", token: "{{token}}" } },
      body: {
        ...createRequest().body,
        type: "json",
        json: `{"count": {{count}}, "note": "{{note}} and more", "hostile": ${JSON.stringify(HOSTILE)}}`,
      },
    });
    const script = await buildDependencyScript(
      root,
      { sensitiveVariableNames: ["secret"] },
      optionsFor(variables, documents),
    );
    expect(script).not.toBeNull();

    expect(await bash(script!.code)).toBe("done");
    // Each variable runs its own source step, before the request that uses it.
    expect(server.received.map((r) => `${r.method} ${r.url.split("?")[0]}`)).toEqual([
      "POST /login",
      "POST /login",
      "POST /login",
      "PUT /orders/7",
    ]);
    expect(header(server.received[0]!.headers, "X-User")).toBe(HOSTILE);
    const sent = server.received[3]!;
    const note = "line one\nline $(touch pwned-c) two";
    expect(header(sent.headers, "Authorization")).toBe(`Bearer tok-${HOSTILE}`);
    expect(header(sent.headers, "X-Note")).toBe(HOSTILE);
    expect(new URL(sent.url, server.origin).searchParams.get("q")).toBe(note);
    expect(new URL(sent.url, server.origin).searchParams.get("s")).toBe("s3cret-static");
    // A bare {{count}} stays a number; values inside strings stay text.
    expect(JSON.parse(sent.body.toString())).toEqual({ count: 3, note: `${note} and more`, hostile: HOSTILE });
    expect(["pwned-a", "pwned-b", "pwned-c"].filter((name) => existsSync(path.join(folder, name)))).toEqual([]);

    // The masked script keeps the jq-built header and no secret in the clear.
    expect(script!.displayCode).not.toContain("s3cret-static");
    expect(script!.displayCode).toContain(
      `--header "$(jq -nr --argjson yorl_token "$yorl_token" '"Authorization: Bearer " + ($yorl_token | tostring)')"`,
    );
    expect(script!.code.match(/yorl_\w+=\$\(/g)).toEqual(["yorl_token=$(", "yorl_count=$(", "yorl_note=$("]);
  });

  it("a dynamic base URL keeps its own query pairs and adds the request's", async () => {
    server.route("/config", { body: JSON.stringify({ base: `${server.origin}/api?key=abc&page=9` }) });
    server.route("/api/users", { body: "users" });
    const variables = [dynamic("v-base", "base", "config", "$.base")];
    const documents = [doc("config", "Config", { url: `${server.origin}/config` })];
    const script = await buildDependencyScript(
      rootOf({ url: "{{base}}/users?page=1&name=a b" }),
      {},
      optionsFor(variables, documents),
    );
    expect(await bash(script!.code)).toBe("users");
    expect(server.received.map((r) => r.url)).toEqual(["/config", "/api/users?key=abc&page=1&name=a+b"]);
  });

  it("two requests using the same variable share its one source step", async () => {
    let logins = 0;
    server.route("/login", () => ({ body: JSON.stringify({ token: `t${++logins}` }) }));
    server.route("/profile", (received) => ({ body: JSON.stringify({ id: `p-${received.url.split("t=")[1]}` }) }));
    server.route("/orders", { body: "orders" });
    const variables = [
      dynamic("v-token", "token", "login", "$.token"),
      dynamic("v-profile", "profile", "profile", "$.id"),
    ];
    const documents = [
      doc("login", "Login", { url: `${server.origin}/login` }),
      doc("profile", "Profile", { url: `${server.origin}/profile?t={{token}}` }),
    ];
    const script = await buildDependencyScript(
      rootOf({ url: `${server.origin}/orders?t={{token}}&p={{profile}}` }),
      {},
      optionsFor(variables, documents),
    );
    expect(script!.code.match(/yorl_\w+=\$\(/g)).toEqual(["yorl_token=$(", "yorl_profile=$("]);
    expect(await bash(script!.code)).toBe("orders");
    expect(server.received.map((r) => r.url)).toEqual(["/login", "/profile?t=t1", "/orders?t=t1&p=p-t1"]);
  });

  it("a Basic login built from a dynamic user goes out as --user", async () => {
    server.route("/who", { body: JSON.stringify({ name: "ada" }) });
    server.route("/me", { body: "me" });
    const variables = [dynamic("v-name", "name", "who", "$.name"), statik("pass", "it's secret", true)];
    const documents = [doc("who", "Who", { url: `${server.origin}/who` })];
    const script = await buildDependencyScript(
      rootOf({
        url: `${server.origin}/me`,
        auth: { ...createRequest().auth, type: "basic", basic: { username: "{{name}}", password: "{{pass}}" } },
      }),
      { sensitiveVariableNames: ["pass"] },
      optionsFor(variables, documents),
    );
    expect(script!.code).toContain("--user ");
    expect(script!.displayCode).not.toContain("it's secret");
    expect(await bash(script!.code)).toBe("me");
    expect(header(server.received[1]!.headers, "Authorization")).toBe(
      `Basic ${Buffer.from("ada:it's secret").toString("base64")}`,
    );
  });

  it("a source bound to an environment that is not active goes out with that environment's secrets", async () => {
    server.route("/login", (received) => ({
      body: JSON.stringify({ token: `for-${header(received.headers, "Authorization")}` }),
    }));
    server.route("/orders", { body: "done" });
    const fromStaging: DynamicVariable = {
      ...dynamic("v-token", "token", "login", "$.token"),
      environment: { type: "specific", environmentId: "staging" },
    };
    // Staging is not the active environment: the model holds its password unread.
    const password = { ...statik("password", "", true), loaded: false };
    const inScope = (environment: string | null): Variable[] =>
      environment === "staging" ? [password] : [fromStaging];
    const input: DynamicSendingInput = {
      workspaceId: "w",
      workspaceName: "Team",
      config: CONFIG,
      documentId: "root",
      documentName: "Orders",
      kind: "http",
      environmentId: "dev",
      documents: [
        doc("login", "Login", {
          url: `${server.origin}/login`,
          auth: { ...createRequest().auth, type: "basic", basic: { username: "ann", password: "{{password}}" } },
        }),
      ],
      variablesInScope: inScope,
      variablesForEnvironment: async (environment) =>
        environment === "staging" ? [{ ...password, value: "hunter2", loaded: true }] : inScope(environment),
      persistentCache: {},
      sessionCache: new Map(),
      services: { httpTransport: () => Promise.reject(new Error("the script sends, not the window")) },
      onCacheChange: () => {},
      onHistoryError: () => {},
    };
    const root = rootOf({
      url: `${server.origin}/orders`,
      auth: { ...createRequest().auth, type: "bearer", bearer: { prefix: "Bearer", token: "{{token}}" } },
    });
    const script = await buildDependencyScript(root, {}, codeDynamicContext(input)!);
    expect(script!.displayCode).not.toContain("hunter2");
    expect(await bash(script!.code)).toBe("done");
    const basic = `Basic ${Buffer.from("ann:hunter2").toString("base64")}`;
    expect(header(server.received[0]!.headers, "Authorization")).toBe(basic);
    expect(header(server.received[1]!.headers, "Authorization")).toBe(`Bearer for-${basic}`);
  });
});

describe("redirects in the dependency script, run by curl as the request would follow them", () => {
  let a: LoopbackServer;
  let b: LoopbackServer;
  let folder: string;
  beforeEach(async () => {
    a = await startLoopbackServer();
    b = await startLoopbackServer();
    folder = mkdtempSync(path.join(tmpdir(), "yorl-script-"));
  });
  afterEach(async () => {
    await a.close();
    await b.close();
    rmSync(folder, { recursive: true, force: true });
  });

  /** Runs the script; answers its output, or the failure's exit code. */
  const bash = (script: string) =>
    run("bash", ["-c", script], { cwd: folder, timeout: 20_000 }).then(
      (result) => ({ out: result.stdout, code: 0 }),
      (error: { code?: number; stdout?: string }) => ({ out: error.stdout ?? "", code: error.code ?? -1 }),
    );
  const scriptFor = async (root: Partial<Request>, source: Partial<Request> = {}) => {
    a.route("/token", { body: JSON.stringify({ token: "t0k" }) });
    const documents = [doc("src", "Source", { url: `${a.origin}/token`, ...source })];
    const script = await buildDependencyScript(
      rootOf(root),
      {},
      optionsFor([dynamic("v-token", "token", "src", "$.token")], documents),
    );
    return script!.code;
  };
  const paths = (server: LoopbackServer) => server.received.map((r) => `${r.method} ${r.url}`);

  it("with redirects off the source's 3xx answer is its result and its target is never asked", async () => {
    a.route("/token", { status: 302, headers: [["Location", "/moved"]], body: JSON.stringify({ token: "3xx" }) });
    a.route("/moved", { body: JSON.stringify({ token: "moved" }) });
    a.route("/use", (received) => ({ body: received.url }));
    const documents = [doc("src", "Source", { url: `${a.origin}/token`, settings: { followRedirects: false } })];
    const script = await buildDependencyScript(
      rootOf({ url: `${a.origin}/use?t={{token}}` }),
      {},
      optionsFor([dynamic("v-token", "token", "src", "$.token")], documents),
    );
    const curlLines = script!.code.split("\n").filter((line) => line.trim().startsWith("curl "));
    expect(curlLines.map((line) => line.includes("--location"))).toEqual([false, true]);
    expect(await bash(script!.code)).toEqual({ out: "/use?t=3xx", code: 0 });
    expect(paths(a)).toEqual(["GET /token", "GET /use?t=3xx"]);
  });

  it("stops after the request's maximum of redirects", async () => {
    a.route("/one", { status: 302, headers: [["Location", "/two"]] });
    a.route("/two", { status: 302, headers: [["Location", "/three"]] });
    a.route("/three", { body: "too far" });
    const code = await scriptFor({ url: `${a.origin}/one?t={{token}}`, settings: { maxRedirects: 1 } });
    expect((await bash(code)).code).not.toBe(0);
    expect(paths(a)).toEqual(["GET /token", "GET /one?t=t0k", "GET /two"]);
  });

  it("turns a redirected POST into a GET without its body, and drops Authorization at another origin", async () => {
    a.route("/post", { status: 302, headers: [["Location", `${b.origin}/landed`]] });
    b.route("/landed", { body: "landed" });
    const code = await scriptFor({
      method: "POST",
      url: `${a.origin}/post`,
      auth: { ...createRequest().auth, type: "bearer", bearer: { prefix: "Bearer", token: "{{token}}" } },
      body: { ...createRequest().body, type: "text", text: "@/etc/hostname" },
    });
    expect(await bash(code)).toEqual({ out: "landed", code: 0 });
    const [posted, landed] = [a.received[1]!, b.received[0]!];
    // A text that starts with "@" is the body itself, never a file read from disk.
    expect([posted.method, posted.body.toString(), header(posted.headers, "Authorization")]).toEqual([
      "POST",
      "@/etc/hostname",
      "Bearer t0k",
    ]);
    expect([landed.method, landed.body.toString(), header(landed.headers, "Authorization")]).toEqual([
      "GET",
      "",
      undefined,
    ]);
  });

  it("never carries another credential header to where a redirect points", async () => {
    a.route("/keyed", { status: 302, headers: [["Location", `${b.origin}/landed`]], body: "not followed" });
    const code = await scriptFor({
      url: `${a.origin}/keyed`,
      headers: [{ id: "header-1", name: "Private-Token", value: "{{token}}", enabled: true }],
    });
    expect(await bash(code)).toEqual({ out: "not followed", code: 0 });
    expect(header(a.received[1]!.headers, "Private-Token")).toBe("t0k");
    expect(b.received).toEqual([]);
  });

  it("refuses to follow an https request to http", async () => {
    const code = await scriptFor({ url: "https://127.0.0.1:1/secure?t={{token}}" });
    expect(code).toContain("--proto-redir =https");
  });
});

describe("planning the dependency script", () => {
  it("a request without dynamic variables has no script", async () => {
    const script = await buildDependencyScript(
      rootOf({ url: "https://api.test/{{path}}" }),
      {},
      optionsFor([statik("path", "x")], []),
    );
    expect(script).toBeNull();
  });

  it.each([
    [
      "a cycle between two sources",
      [dynamic("v-a", "a", "doc-a", "$"), dynamic("v-b", "b", "doc-b", "$")],
      "Dynamic variable dependency cycle: root:dev → doc-a:dev → doc-b:dev → doc-a:dev",
      true,
    ],
    [
      "a missing source",
      [dynamic("v-a", "a", "gone", "$")],
      'Dynamic variable "a" refers to a missing saved request.',
      true,
    ],
    ["an undefined name before any dependency", [], 'Variable "a" is not defined.', false],
  ])("%s fails with its message", async (_label, variables, message, dependencyFailure) => {
    const documents = [
      doc("doc-a", "A", { url: "https://api.test/a?b={{b}}" }),
      doc("doc-b", "B", { url: "https://api.test/b?a={{a}}" }),
    ];
    const failure = await buildDependencyScript(
      rootOf({ url: "https://api.test/root?a={{a}}" }),
      {},
      optionsFor(variables, documents),
    ).then(
      () => null,
      (error: unknown) => error,
    );
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe(message);
    expect(isDependencyFailure(failure)).toBe(dependencyFailure);
  });
});
