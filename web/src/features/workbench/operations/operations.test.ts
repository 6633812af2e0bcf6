import { describe, expect, it } from "vitest";
import { createDefaultAuth } from "@/model/auth-defaults";
import { dynamicCacheKey } from "@/model/request-defaults";
import { SecureValueCache } from "@/features/secure-store/secure-store";
import type { SecureStore } from "@/services";
import {
  createHttpDocument,
  createSchemaConnectionDocument,
  createWorkspace,
  type AuthProfile,
  type Environment,
  type RequestDocument,
  type Variable,
  type Workspace,
  type WorkspaceStore,
} from "@/model/workspace";
import { secretReference } from "@/features/workspaces/secrets";
import {
  changeEnvironment,
  changeGlobalVariables,
  changeWorkspaceVariables,
  deleteEnvironment,
  environmentNameProblem,
  obsoleteSecretReferences,
  planMissingVariable,
  responseVariableName,
  scopeOfVariable,
} from "./variables";
import {
  applyImportedEnvironment,
  changeRequestConfig,
  loadSensitiveVariables,
  selectEnvironment,
  withUnlockedEnvironment,
} from "./workspaces";

function staticVariable(id: string, name: string, value = "", extra: Partial<Variable> = {}): Variable {
  return { id, name, value, enabled: true, sensitive: false, kind: "static", ...extra } as Variable;
}

function dynamicVariable(id: string, environment: { type: "current" } | { type: "specific"; environmentId: string }) {
  return {
    id,
    name: id,
    kind: "dynamic-request",
    enabled: true,
    sensitive: false,
    documentId: "source",
    expression: "$.token",
    language: "jsonpath",
    refresh: "every-time",
    environment,
  } satisfies Variable;
}

function request(url: string, extra: Partial<RequestDocument["request"]> = {}): RequestDocument {
  const document = createHttpDocument();
  return { ...document, request: { ...document.request, url, ...extra } };
}

function model(workspace: Workspace, globalVariables: Variable[] = []): WorkspaceStore {
  return { activeWorkspaceId: workspace.id, workspaces: [workspace], globalVariables };
}

function only(store: WorkspaceStore): Workspace {
  return store.workspaces.find((w) => w.id === store.activeWorkspaceId)!;
}

/** A workspace whose every kind of text holds {{host}}. */
function workspaceUsingHost(): Workspace {
  const base = createWorkspace("Team", "team");
  const auth = {
    ...createDefaultAuth(),
    type: "bearer" as const,
    bearer: { token: "{{host}}-token", prefix: "Bearer" },
  };
  const http = request("https://{{host}}/users", {
    headers: [{ id: "h", name: "X-Origin", value: "{{ host }}", enabled: true }],
    auth,
  });
  const saved: RequestDocument = { ...http, id: "saved", saved: true, savedRequest: http.request };
  const schema = { ...createSchemaConnectionDocument(), endpoint: "https://{{host}}/graphql", saved: true };
  const profile: AuthProfile = { id: "p", name: "Shared", enabled: true, scope: "all", value: auth };
  return {
    ...base,
    documents: [saved, schema],
    variables: [staticVariable("w-host", "host", "example.test"), staticVariable("w-url", "url", "https://{{host}}")],
    environments: [{ id: "env", name: "Staging", variables: [staticVariable("e", "base", "{{host}}/v1")] }],
    requestConfig: {
      headers: [{ id: "s", name: "X-Host", value: "{{host}}", enabled: true, scope: "all" }],
      auth: [profile],
    },
  };
}

describe("renaming variables", () => {
  it("rewrites every {{host}} of the workspace when a workspace variable becomes server", () => {
    const workspace = workspaceUsingHost();
    const renamedList = workspace.variables.map((v) => (v.id === "w-host" ? { ...v, name: "server" } : v));
    const next = only(changeWorkspaceVariables(model(workspace), renamedList));

    const text = JSON.stringify({
      documents: next.documents,
      variables: next.variables,
      environments: next.environments,
      requestConfig: next.requestConfig,
    });
    expect(text).not.toMatch(/\{\{\s*host\s*\}\}/);
    const saved = next.documents[0] as RequestDocument;
    expect(saved.request.url).toBe("https://{{server}}/users");
    expect(saved.savedRequest?.url).toBe("https://{{server}}/users");
    expect(saved.request.headers[0]?.value).toBe("{{ server }}");
    expect(saved.request.auth.bearer.token).toBe("{{server}}-token");
    expect(next.documents[1]).toMatchObject({ endpoint: "https://{{server}}/graphql" });
    expect(next.variables[1]).toMatchObject({ value: "https://{{server}}" });
    expect(next.environments[0]?.variables[0]).toMatchObject({ value: "{{server}}/v1" });
    expect(next.requestConfig.headers[0]?.value).toBe("{{server}}");
    expect(next.requestConfig.auth[0]?.value.bearer.token).toBe("{{server}}-token");
  });

  it("rewrites uses in every workspace when a global variable is renamed", () => {
    const first = workspaceUsingHost();
    const second = { ...createWorkspace("Other", "other"), documents: [request("http://{{host}}:8080")] };
    const store: WorkspaceStore = {
      activeWorkspaceId: first.id,
      workspaces: [{ ...first, variables: [] }, second],
      globalVariables: [staticVariable("g", "host", "a.test"), staticVariable("g2", "link", "{{host}}/x")],
    };
    const next = changeGlobalVariables(store, [
      staticVariable("g", "server", "a.test"),
      staticVariable("g2", "link", "{{host}}/x"),
    ]);
    expect(next.globalVariables[1]).toMatchObject({ value: "{{server}}/x" });
    expect((next.workspaces[1]!.documents[0] as RequestDocument).request.url).toBe("http://{{server}}:8080");
    expect(JSON.stringify(next.workspaces[0]!.documents)).not.toContain("{{host}}");
  });

  it("rewrites uses when a variable of an environment is renamed, and leaves other names alone", () => {
    const workspace = workspaceUsingHost();
    const environment: Environment = {
      id: "env",
      name: "Staging",
      variables: [staticVariable("e", "root", "{{host}}/v1")],
    };
    const documents = [request("{{base}}/a {{basement}}"), ...workspace.documents];
    const next = only(changeEnvironment(model({ ...workspace, documents }), environment));
    expect((next.documents[0] as RequestDocument).request.url).toBe("{{root}}/a {{basement}}");
    expect(next.environments[0]?.variables[0]).toMatchObject({ name: "root", value: "{{host}}/v1" });
  });

  it("keeps the workspace unchanged in identity when nothing was renamed", () => {
    const workspace = workspaceUsingHost();
    const next = only(changeWorkspaceVariables(model(workspace), workspace.variables));
    expect(next.documents).toBe(workspace.documents);
  });
});

describe("deleting an environment", () => {
  function workspaceWithEnvironments(): WorkbenchFixture {
    const base = createWorkspace("Team", "team");
    const pinned = request("https://a.test", { environmentId: "prod" });
    const other = request("https://b.test", { environmentId: "dev" });
    const workspace: Workspace = {
      ...base,
      documents: [pinned, other],
      variables: [dynamicVariable("ws-dyn", { type: "specific", environmentId: "prod" })],
      environments: [
        { id: "prod", name: "Production", variables: [staticVariable("p", "host", "prod.test")] },
        {
          id: "dev",
          name: "Development",
          variables: [dynamicVariable("dev-dyn", { type: "specific", environmentId: "prod" })],
        },
      ],
      activeEnvironmentId: "prod",
      dynamicVariableCache: {
        [dynamicCacheKey("ws-dyn", "prod")]: { value: "1" },
        [dynamicCacheKey("ws-dyn", "dev")]: { value: "2" },
      },
    };
    return { workspace, pinned, other };
  }
  interface WorkbenchFixture {
    workspace: Workspace;
    pinned: RequestDocument;
    other: RequestDocument;
  }

  it("leaves no active environment, an empty cache, unpinned requests and dynamic variables that follow the current one", () => {
    const { workspace, pinned, other } = workspaceWithEnvironments();
    const globals = [dynamicVariable("global-dyn", { type: "specific", environmentId: "prod" })];
    const next = deleteEnvironment(model(workspace, globals), "prod");
    const result = only(next);

    expect(result.activeEnvironmentId).toBeNull();
    expect(result.environments.map((e) => e.id)).toEqual(["dev"]);
    expect(result.dynamicVariableCache).toEqual({});
    const byId = new Map(result.documents.map((d) => [d.id, d as RequestDocument]));
    expect("environmentId" in byId.get(pinned.id)!.request).toBe(false);
    expect(byId.get(other.id)!.request.environmentId).toBe("dev");
    expect(next.globalVariables[0]).toMatchObject({ environment: { type: "current" } });
    expect(result.variables[0]).toMatchObject({ environment: { type: "current" } });
    expect(result.environments[0]?.variables[0]).toMatchObject({ environment: { type: "current" } });
  });

  it("keeps another active environment active", () => {
    const { workspace } = workspaceWithEnvironments();
    const result = only(deleteEnvironment(model({ ...workspace, activeEnvironmentId: "dev" }), "prod"));
    expect(result.activeEnvironmentId).toBe("dev");
  });

  it("changes nothing for an unknown id", () => {
    const store = model(workspaceWithEnvironments().workspace);
    expect(deleteEnvironment(store, "missing")).toBe(store);
  });
});

describe("obsolete secrets", () => {
  const ref = "yorl/team/variables/host/value";
  const sensitive = staticVariable("s", "token", "", { sensitive: true, secretRef: ref });

  it.each([
    ["deleted", [] as Variable[], [ref]],
    ["made non-sensitive", [staticVariable("s", "token", "x")], [ref]],
    ["renamed with the same reference", [{ ...sensitive, name: "renamed" }], []],
  ])("a sensitive variable %s", (_case, next, expected) => {
    expect(obsoleteSecretReferences(createWorkspace("w", "team"), [sensitive], next)).toEqual(expected);
  });

  it("drops the cached secrets of a changed sensitive dynamic variable in every environment", () => {
    const dynamic = { ...dynamicVariable("d", { type: "current" }), sensitive: true };
    const workspace = {
      ...createWorkspace("w", "team"),
      dynamicVariableCache: { [dynamicCacheKey("d", null)]: {}, [dynamicCacheKey("d", "env")]: {}, "dx:none": {} },
    };
    expect(obsoleteSecretReferences(workspace, [dynamic], [dynamic])).toEqual([]);
    expect(obsoleteSecretReferences(workspace, [dynamic], [{ ...dynamic, expression: "$.other" }])).toEqual([
      secretReference("team", "dynamic-variables/d", "cache/none"),
      secretReference("team", "dynamic-variables/d", "cache/env"),
    ]);
  });
});

describe("new variables and environments", () => {
  it("creates and activates an environment for a missing static variable, naming it after the taken ones", () => {
    const empty = createWorkspace("w");
    const first = planMissingVariable(empty, "token", "static");
    expect(first.workspace.environments.map((e) => e.name)).toEqual(["New environment"]);
    expect(first.workspace.activeEnvironmentId).toBe(first.workspace.environments[0]!.id);
    expect(first.scope).toBe(`environment:${first.workspace.activeEnvironmentId}`);
    expect(first.draft).toMatchObject({ name: "token", kind: "static", value: "", enabled: true });
    expect(first.workspace.environments[0]!.variables).toEqual([]);

    const inactive = { ...first.workspace, activeEnvironmentId: null };
    const second = planMissingVariable(inactive, "token", "static", true);
    expect(second.workspace.environments.map((e) => e.name)).toEqual(["New environment", "New environment 2"]);
    expect(second.draft).toMatchObject({ sensitive: true, loaded: true });
  });

  it("opens a missing variable in the active environment, and a dynamic one in the workspace", () => {
    const workspace = { ...createWorkspace("w"), environments: [{ id: "e", name: "E", variables: [] }] };
    expect(planMissingVariable({ ...workspace, activeEnvironmentId: "e" }, "x", "static").scope).toBe("environment:e");
    const dynamic = planMissingVariable(workspace, "x", "dynamic-request");
    expect(dynamic.scope).toBe("workspace");
    expect(dynamic.workspace).toBe(workspace);
    expect(dynamic.draft).toMatchObject({ kind: "dynamic-request", name: "x", expression: "$" });
  });

  it.each([
    ["2xx count", [], "_2xx_count_var"],
    ["2xx count", ["_2xx_count_var"], "_2xx_count_var_2"],
    ["user.id", ["user_id_var", "user_id_var_2"], "user_id_var_3"],
    ["…", [], "__var"],
    ["", [], "response_value_var"],
  ])("names a value %j from a response (taken: %j) %s", (name, taken, expected) => {
    const workspace = { ...createWorkspace("w"), variables: taken.map((n, i) => staticVariable(`v${i}`, n)) };
    expect(responseVariableName(workspace, name)).toBe(expected);
  });

  it("refuses an environment name that is taken once trimmed", () => {
    const workspace = { ...createWorkspace("w"), environments: [{ id: "e", name: " Staging ", variables: [] }] };
    expect(environmentNameProblem(workspace, "Staging  ")).toBe("An environment with this name already exists.");
    expect(environmentNameProblem(workspace, "Production")).toBeNull();
  });

  it("finds the scope that shows a variable", () => {
    const workspace = workspaceUsingHost();
    const store = model(workspace, [staticVariable("g", "global")]);
    expect(scopeOfVariable(store, workspace, "g")).toBe("global");
    expect(scopeOfVariable(store, workspace, "w-host")).toBe("workspace");
    expect(scopeOfVariable(store, workspace, "e")).toBe("environment:env");
    expect(scopeOfVariable(store, { ...workspace, activeEnvironmentId: "env" }, "nope")).toBe("environment:env");
  });
});

describe("environments and secrets", () => {
  class MemoryStore implements SecureStore {
    reads: string[] = [];
    constructor(private readonly values: Record<string, string>) {}
    get(reference: string) {
      this.reads.push(reference);
      if (reference === "broken") return Promise.reject(new Error("store is locked"));
      return Promise.resolve(this.values[reference] ?? null);
    }
    set() {
      return Promise.resolve();
    }
    delete() {
      return Promise.resolve();
    }
    exists(reference: string) {
      return Promise.resolve(reference in this.values);
    }
  }

  it("reads only the sensitive values not yet loaded and keeps the object when there are none", async () => {
    const store = new MemoryStore({ "r-1": "s3cret" });
    const environment: Environment = {
      id: "e",
      name: "E",
      variables: [
        staticVariable("a", "a", "", { sensitive: true, secretRef: "r-1", loaded: false }),
        staticVariable("b", "b", "", { sensitive: true, secretRef: "r-2", loaded: false }),
        staticVariable("c", "c", "plain"),
      ],
    };
    const unlocked = await loadSensitiveVariables(environment, new SecureValueCache(store));
    expect(unlocked.variables.map((v) => [v.value, v.loaded])).toEqual([
      ["s3cret", true],
      ["", true],
      ["plain", undefined],
    ]);
    expect(await loadSensitiveVariables(unlocked, new SecureValueCache(store))).toBe(unlocked);
    const broken = {
      ...environment,
      variables: [staticVariable("x", "x", "", { sensitive: true, secretRef: "broken", loaded: false })],
    };
    await expect(loadSensitiveVariables(broken, new SecureValueCache(store))).rejects.toThrow("store is locked");
  });

  it("switching environments clears every request's OAuth token and keeps edits made meanwhile", () => {
    const token = { accessToken: "t", tokenType: "Bearer" as const, obtainedAt: 1 };
    const withToken = request("https://a.test");
    withToken.request.auth = { ...withToken.request.auth, oauth2: { ...withToken.request.auth.oauth2, token } };
    const historical: RequestDocument = {
      ...withToken,
      id: "past",
      historical: { documentId: withToken.id, inPlace: false },
    };
    const workspace: Workspace = {
      ...createWorkspace("w"),
      documents: [withToken, historical],
      environments: [
        {
          id: "a",
          name: "A",
          variables: [
            staticVariable("s", "s", "", { sensitive: true, secretRef: "r-s", loaded: false }),
            staticVariable("p", "renamed_meanwhile", "typed meanwhile"),
          ],
        },
        { id: "b", name: "B (edited meanwhile)", variables: [] },
      ],
    };
    // The copy the read started from: before the edits above.
    const unlocked = {
      id: "a",
      name: "A",
      variables: [
        staticVariable("s", "s", "v", { sensitive: true, secretRef: "r-s", loaded: true }),
        staticVariable("p", "p", "old"),
      ],
    };
    const next = selectEnvironment(workspace, "a", unlocked);
    expect(next.activeEnvironmentId).toBe("a");
    expect(next.documents.map((d) => (d as RequestDocument).request.auth.oauth2.token)).toEqual([null, null]);
    expect(next.environments).toEqual([
      {
        id: "a",
        name: "A",
        variables: [
          staticVariable("s", "s", "v", { sensitive: true, secretRef: "r-s", loaded: true }),
          staticVariable("p", "renamed_meanwhile", "typed meanwhile"),
        ],
      },
      workspace.environments[1],
    ]);
  });

  it("fills only values still unread under the same reference when an unlock lands", () => {
    const unread = (id: string, ref: string) =>
      staticVariable(id, id, "", { sensitive: true, secretRef: ref, loaded: false });
    const workspace: Workspace = {
      ...createWorkspace("w"),
      environments: [
        {
          id: "a",
          name: "A",
          variables: [
            unread("still", "r-1"),
            // Typed over while the read ran: the typed value stays.
            staticVariable("typed", "typed", "new", { sensitive: true, secretRef: "r-2", loaded: true }),
            // Given a new reference meanwhile: the old reference's value is not the one it holds.
            unread("moved", "r-3b"),
          ],
        },
      ],
    };
    const read = (id: string, ref: string, value: string) =>
      staticVariable(id, id, value, { sensitive: true, secretRef: ref, loaded: true });
    const unlocked = {
      id: "a",
      name: "A",
      variables: [read("still", "r-1", "one"), read("typed", "r-2", "old"), read("moved", "r-3", "three")],
    };
    const next = withUnlockedEnvironment(workspace, unlocked);
    expect(next.environments[0]!.variables.map((v) => [v.id, v.value, v.loaded])).toEqual([
      ["still", "one", true],
      ["typed", "new", true],
      ["moved", "", false],
    ]);
    expect(withUnlockedEnvironment(next, unlocked)).toBe(next);
    expect(withUnlockedEnvironment(workspace, { id: "gone", name: "G", variables: [] })).toBe(workspace);
  });

  it("appends an imported environment to the workspace as it is now", () => {
    const workspace = { ...createWorkspace("w", "team"), name: "Renamed meanwhile" };
    const imported = {
      ...createWorkspace("w", "team"),
      environments: [{ id: "new", name: "Imported", variables: [] }],
    };
    const next = applyImportedEnvironment(model(workspace), imported, "new");
    expect(only(next).name).toBe("Renamed meanwhile");
    expect(only(next).environments.map((e) => e.id)).toEqual(["new"]);
  });
});

describe("changing the request configuration", () => {
  const profile = (id: string, scope: AuthProfile["scope"]): AuthProfile => ({
    id,
    name: id,
    enabled: true,
    scope,
    value: { ...createDefaultAuth(), type: "bearer" },
  });
  function inheriting(profileId: string): RequestDocument {
    const document = { ...request("https://a.test"), saved: true };
    const auth = {
      ...document.request.auth,
      type: "inherit" as const,
      inherit: { source: "workspace" as const, profileId },
    };
    return { ...document, request: { ...document.request, auth }, savedRequest: { ...document.request, auth } };
  }

  it.each([
    ["a profile still offered stays", [profile("old", "all"), profile("other", "http")], "old", "inherit"],
    ["a removed profile falls back to the default one", [profile("other", "http")], "other", "inherit"],
    ["a profile now only for GraphQL falls back", [profile("old", "graphql"), profile("h", "all")], "h", "inherit"],
    ["no profile left means no auth", [], "old", "none"],
  ] as const)("%s", (_case, profiles, expectedProfile, expectedType) => {
    const document = inheriting("old");
    const workspace = { ...createWorkspace("w"), documents: [document] };
    const next = changeRequestConfig(workspace, { headers: [], auth: [...profiles] });
    const result = next.documents[0] as RequestDocument;
    for (const auth of [result.request.auth, result.savedRequest!.auth]) {
      expect(auth.type).toBe(expectedType);
      if (expectedType === "inherit") expect(auth.inherit.profileId).toBe(expectedProfile);
    }
  });
});
