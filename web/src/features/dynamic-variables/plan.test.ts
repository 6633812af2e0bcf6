import { createRequest, type Request, type Variable } from "@/model/workspace";
import { planDynamicDependencies, usedVariableNames, type DynamicVariable, type SourceDocument } from "./plan";

const dynamic = (id: string, name: string, documentId: string): DynamicVariable => ({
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
});
const staticVariable = (name: string, value: string, enabled = true): Variable => ({
  id: `s-${name}`,
  name,
  kind: "static",
  enabled,
  sensitive: false,
  value,
});
const doc = (id: string, name: string, patch: Partial<Request>): SourceDocument => ({
  id,
  name,
  request: { ...createRequest(), ...patch },
});

describe("variables a request uses", () => {
  it("follows enabled static values and reads auth credentials and bodies", () => {
    const request: Request = {
      ...createRequest(),
      url: "{{base}}/users",
      auth: { ...createRequest().auth, type: "bearer", bearer: { token: "{{auth}}", prefix: "Bearer" } },
      body: { ...createRequest().body, type: "json", json: '{"n": {{count}}}' },
      headers: [{ id: "header-1", name: "X-Off", value: "{{off}}", enabled: false }],
    };
    const variables = [staticVariable("auth", "{{auth_token}}"), staticVariable("base", "{{hidden}}", false)];
    expect([...usedVariableNames(request, variables)].sort()).toEqual(["auth", "auth_token", "base", "count"]);
  });
});

describe("static dependency plan", () => {
  it("finds a cycle between two source requests and stops there", () => {
    const token = dynamic("v1", "token", "login");
    const session = dynamic("v2", "session", "refresh");
    const variables: Variable[] = [token, session];
    const documents = [
      doc("login", "Login", { url: "https://api.test/login?s={{session}}" }),
      doc("refresh", "Refresh", { url: "https://api.test/refresh?t={{token}}" }),
    ];
    const plan = planDynamicDependencies(token, variables, documents, "env-1");
    expect(plan.edges).toEqual(["{{token}} → Login", "{{session}} → Refresh"]);
    expect(plan.cycle).toBe("Login → {{session}} → Refresh → {{token}} → Login");
    expect(plan.steps.map(({ id, parentId, state }) => [id, parentId, state])).toEqual([
      ["0", undefined, "pending"],
      ["1", "0", "pending"],
      ["2", "1", "cycle"],
    ]);
    expect(plan.steps[2]!.error).toBe("This request is already in the dependency path.");
  });

  it("a missing source request is a failed step with its edge", () => {
    const plan = planDynamicDependencies(dynamic("v1", "token", "gone"), [], [], undefined);
    expect(plan.edges).toEqual(["{{token}} → Missing request"]);
    expect(plan.steps[0]).toMatchObject({
      state: "failed",
      name: "Missing request",
      error: "Source request no longer exists.",
    });
    expect(plan.cycle).toBeUndefined();
  });

  it("the same source in another environment is no cycle", () => {
    const inner: DynamicVariable = {
      ...dynamic("v2", "inner", "login"),
      environment: { type: "specific", environmentId: "prod" },
    };
    const outer = dynamic("v1", "outer", "login");
    const documents = [doc("login", "Login", { url: "https://api.test/{{inner}}" })];
    const variablesFor = (environment: string | undefined) => (environment === "prod" ? [] : [outer, inner]);
    const plan = planDynamicDependencies(outer, [outer, inner], documents, "dev", variablesFor);
    expect(plan.cycle).toBeUndefined();
    expect(plan.steps.map((step) => [step.variableName, step.environmentId])).toEqual([
      ["outer", "dev"],
      ["inner", "prod"],
    ]);
  });
});
