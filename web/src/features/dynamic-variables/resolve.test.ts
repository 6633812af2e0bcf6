// @vitest-environment node
import { executeRequest } from "@/engine/http/compile";
import { effectiveRequest } from "@/engine/http/effective-request";
import {
  loopbackTransport,
  MemoryContentStore,
  startLoopbackServer,
  type LoopbackServer,
} from "@/engine/http/testing/loopback";
import { createRequest, type Request, type Variable } from "@/model/workspace";
import type { DynamicVariable, SourceDocument } from "./plan";
import {
  resolveDynamicVariables,
  DynamicVariableResolutionError,
  type DynamicCache,
  type ExecutedDependency,
  type ResolveOptions,
} from "./resolve";

const CONFIG = { headers: [], auth: [] };

const dynamic = (
  id: string,
  name: string,
  documentId: string,
  patch: Partial<DynamicVariable> = {},
): DynamicVariable => ({
  id,
  name,
  kind: "dynamic-request",
  enabled: true,
  sensitive: false,
  documentId,
  expression: "$.value",
  language: "jsonpath",
  refresh: "every-time",
  environment: { type: "current" },
  ...patch,
});
const statik = (name: string, value: string, patch: { id?: string; enabled?: boolean } = {}): Variable => ({
  id: `static-${name}`,
  name,
  kind: "static",
  enabled: true,
  sensitive: false,
  value,
  ...patch,
});

describe("resolving dynamic variables through a loopback server", () => {
  let server: LoopbackServer;
  let store: MemoryContentStore;
  let executed: ExecutedDependency[];

  beforeEach(async () => {
    server = await startLoopbackServer();
    store = new MemoryContentStore();
    executed = [];
  });
  afterEach(async () => {
    await server.close();
  });

  const doc = (id: string, name: string, patch: Partial<Request>): SourceDocument => ({
    id,
    name,
    kind: "http",
    request: { ...createRequest(), ...patch },
  });
  const root = (url: string, patch: Partial<Request> = {}) => doc("root", "Orders", { url, ...patch });

  /** Options that send each source request for real, as the document view does. */
  const options = (
    rootDocument: SourceDocument,
    variables: readonly Variable[],
    documents: readonly SourceDocument[],
    patch: Partial<ResolveOptions> = {},
  ): ResolveOptions => ({
    root: rootDocument,
    environmentId: "dev",
    workspaceConfig: CONFIG,
    documents,
    variablesForEnvironment: () => variables,
    persistentCache: {},
    sessionCache: new Map(),
    execute: (document, values, _environment, { onDispatch }) =>
      executeRequest(
        effectiveRequest(document.request, "http", CONFIG),
        { variables: values },
        undefined,
        undefined,
        loopbackTransport(store),
        store,
        { onDispatch },
      ),
    responseContent: { release: store.release, query: () => Promise.reject(new Error("not stored")) },
    onExecuted: async (entry) => {
      executed.push(entry);
      return `entry-${executed.length}`;
    },
    ...patch,
  });

  const failure = async (run: Promise<unknown>) => {
    try {
      await run;
    } catch (error) {
      expect(error).toBeInstanceOf(DynamicVariableResolutionError);
      return error as DynamicVariableResolutionError;
    }
    throw new Error("the run did not fail");
  };

  it("sends nested sources first, passes their values on and records each with its place in the tree", async () => {
    server.route("/who", { body: JSON.stringify({ value: { user: "ada" }, name: "Ada" }) });
    server.route("/login", (received) => ({
      body: JSON.stringify({ value: `token-for-${received.url.split("u=")[1]}`, n: 3 }),
    }));
    const user = dynamic("v-user", "user", "who", { expression: "$.value.user" });
    const token = dynamic("v-token", "token", "login", { sensitive: true });
    const whole = dynamic("v-whole", "whole", "who", { expression: "$.value" });
    const documents = [
      doc("who", "Who am I", { url: `${server.origin}/who` }),
      doc("login", "Login", { url: `${server.origin}/login?u={{user}}` }),
    ];
    const result = await resolveDynamicVariables(
      options(
        root(`${server.origin}/orders?t={{token}}&w={{whole}}`),
        [user, token, whole, statik("host", "x")],
        documents,
      ),
    );

    expect(server.received.map((r) => r.url)).toEqual(["/who", "/login?u=ada", "/who"]);
    // A string result is used without quotes, an object as its JSON text.
    expect(result.values).toEqual({ host: "x", token: "token-for-ada", whole: '{"user":"ada"}' });
    expect([...result.sensitiveNames]).toEqual(["token"]);
    expect(
      result.steps.map(({ id, parentId, name, variableName, state, status, historyEntryId }) => ({
        id,
        parentId,
        name,
        variableName,
        state,
        status,
        historyEntryId,
      })),
    ).toEqual([
      {
        id: "0",
        parentId: undefined,
        name: "Login",
        variableName: "token",
        state: "resolved",
        status: 200,
        historyEntryId: "entry-2",
      },
      {
        id: "1",
        parentId: "0",
        name: "Who am I",
        variableName: "user",
        state: "resolved",
        status: 200,
        historyEntryId: "entry-1",
      },
      {
        id: "2",
        parentId: undefined,
        name: "Who am I",
        variableName: "whole",
        state: "resolved",
        status: 200,
        historyEntryId: "entry-3",
      },
    ]);
    expect(
      executed.map((e) => [
        e.document.id,
        e.outcome,
        e.dynamicExecution.parentDocumentId,
        e.dynamicExecution.variableName,
      ]),
    ).toEqual([
      ["who", "response", "login", "user"],
      ["login", "response", "root", "token"],
      ["who", "response", "root", "whole"],
    ]);
    expect(new Set(executed.map((e) => e.dynamicExecution.groupId)).size).toBe(1);
    expect(result.cache["v-token:dev"]).toMatchObject({
      status: "success",
      value: "token-for-ada",
      environmentId: "dev",
    });
  });

  it("reuses values by refresh policy: the run, the session and a young persisted entry, never an edited variable's", async () => {
    let served = 0;
    server.route("/value", () => ({ body: JSON.stringify({ value: `v${++served}` }) }));
    const source = [doc("src", "Source", { url: `${server.origin}/value` })];
    const run = (variable: DynamicVariable, patch: Partial<ResolveOptions> = {}, url = "{{x}}") =>
      resolveDynamicVariables(options(root(`${server.origin}/r?a=${url}`), [variable], source, patch));

    // Used twice in one request (directly and through a static value): sent once.
    const everyTime = dynamic("v-x", "x", "src");
    const twice = await resolveDynamicVariables(
      options(root(`${server.origin}/r?a={{x}}&b={{alias}}`), [statik("alias", "{{x}}"), everyTime], source),
    );
    expect(twice.values.x).toBe("v1");
    expect(served).toBe(1);

    // Session: the same map answers the second send; a fresh map (a reload) sends again.
    const session = dynamic("v-x", "x", "src", { refresh: "session" });
    const sessionCache = new Map<string, unknown>();
    expect((await run(session, { sessionCache })).values.x).toBe("v2");
    const second = await run(session, { sessionCache });
    expect([second.values.x, second.steps[0]!.state]).toEqual(["v2", "cached"]);
    expect((await run(session, { sessionCache: new Map() })).values.x).toBe("v3");

    // Persisted cache: young entry reused, old entry, edited variable and forced id sent again.
    const cached = dynamic("v-x", "x", "src", { refresh: "cache", cacheTtlSeconds: 60 });
    const first = await run(cached);
    expect(first.values.x).toBe("v4");
    const persistentCache: DynamicCache = first.cache;
    const at = Date.parse(persistentCache["v-x:dev"]!.resolvedAt as string);
    const cases: Array<[string, DynamicVariable, Partial<ResolveOptions>, string, string]> = [
      ["young", cached, { now: () => at + 59_000 }, "v4", "cached"],
      ["older than its time to live", cached, { now: () => at + 61_000 }, "v5", "resolved"],
      ["edited", { ...cached, expression: "$['value']" }, { now: () => at + 1000 }, "v6", "resolved"],
      ["forced", cached, { now: () => at + 1000, forceVariableIds: new Set(["v-x"]) }, "v7", "resolved"],
    ];
    for (const [label, variable, patch, value, state] of cases) {
      const result = await run(variable, { persistentCache, ...patch });
      expect([label, result.values.x, result.steps[0]!.state]).toEqual([label, value, state]);
    }
    expect(executed.length).toBe(served);
  });

  it("a request that needs itself fails with the cycle and sends nothing", async () => {
    const token = dynamic("v-token", "token", "login");
    const documents = [doc("login", "Login", { url: `${server.origin}/login?again={{token}}` })];
    const error = await failure(
      resolveDynamicVariables(options(root(`${server.origin}/orders?t={{token}}`), [token], documents)),
    );
    expect(error.message).toBe("Dynamic variable dependency cycle: Login — {{token}} → Login");
    expect(error.steps.map((step) => [step.id, step.parentId, step.state])).toEqual([
      ["0", undefined, "blocked"],
      ["1", "0", "cycle"],
    ]);
    expect(server.received).toEqual([]);
    expect(error.cache["v-token:dev"]).toMatchObject({ status: "error", error: error.message });
  });

  it("a dependency that answers no JSON fails the run; the execution is still recorded and cached as an error", async () => {
    server.route("/login", { body: "<html>sign in</html>", headers: [["Content-Type", "text/html"]] });
    const kept = {
      "other:dev": { status: "success", value: "kept", fingerprint: "f", resolvedAt: new Date().toISOString() },
    };
    const token = dynamic("v-token", "token", "login");
    const user = dynamic("v-user", "user", "who");
    const documents = [
      doc("login", "Login", { url: `${server.origin}/login?u={{user}}` }),
      doc("who", "Who", { url: `${server.origin}/who` }),
    ];
    server.route("/who", { body: '{"value":"ada"}' });
    const error = await failure(
      resolveDynamicVariables(
        options(root(`${server.origin}/orders?t={{token}}`), [token, user], documents, { persistentCache: kept }),
      ),
    );
    expect(error.message).toBe("Dynamic variable “token” expected a JSON response from Login.");
    expect(error.steps.map((step) => [step.variableName, step.state, step.status])).toEqual([
      ["token", "failed", 200],
      ["user", "resolved", 200],
    ]);
    expect(executed.map((e) => [e.document.id, e.outcome, e.dynamicExecution.extraction])).toEqual([
      ["who", "response", { language: "jsonpath", expression: "$.value", status: "success" }],
      ["login", "response", { language: "jsonpath", expression: "$.value", status: "error", error: error.message }],
    ]);
    expect(error.cache).toMatchObject({
      "other:dev": kept["other:dev"],
      "v-user:dev": { status: "success", value: "ada" },
      "v-token:dev": { status: "error", error: error.message },
    });
    expect(server.received.map((r) => r.url)).toEqual(["/who", "/login?u=ada"]);
  });

  it.each([
    [
      "a missing source request",
      [dynamic("v-token", "token", "gone")],
      "Dynamic variable “token” refers to a missing saved request.",
      [["token", "failed"]],
    ],
    [
      "a disabled variable the request uses",
      [statik("token", "t", { enabled: false })],
      'Variable "token" is disabled.',
      [],
    ],
    [
      "a name defined twice",
      [statik("token", "a"), statik(" token ", "b", { id: "other" })],
      'Variable "token" has multiple definitions in the effective namespace.',
      [],
    ],
  ])("%s stops the run before anything is sent", async (_label, variables, message, states) => {
    const error = await failure(
      resolveDynamicVariables(options(root(`${server.origin}/orders?t={{token}}`), variables as Variable[], [])),
    );
    expect(error.message).toBe(message);
    expect(error.steps.map((step) => [step.variableName, step.state])).toEqual(states);
    expect(server.received).toEqual([]);
  });

  it("cancelling while a dependency runs aborts its send and records it as cancelled", async () => {
    server.route("/slow", { body: '{"value":1}', delayMs: 5000 });
    const controller = new AbortController();
    const token = dynamic("v-token", "token", "slow");
    const documents = [doc("slow", "Slow", { url: `${server.origin}/slow` })];
    const run = resolveDynamicVariables(
      options(root(`${server.origin}/orders?t={{token}}`), [token], documents, {
        signal: controller.signal,
        execute: (document, values, _environment, { onDispatch }) =>
          executeRequest(
            effectiveRequest(document.request, "http", CONFIG),
            { variables: values },
            undefined,
            undefined,
            loopbackTransport(store),
            store,
            { onDispatch, signal: controller.signal },
          ),
        onSteps: (steps) => {
          if (steps[0]?.state === "running") setTimeout(() => controller.abort(), 50);
        },
      }),
    );
    const started = performance.now();
    const error = await failure(run);
    expect(performance.now() - started).toBeLessThan(4000);
    expect(error.steps[0]!.state).toBe("failed");
    expect(executed.map((e) => e.outcome)).toEqual(["cancelled"]);
  });
});
