import { describe, expect, it } from "vitest";
import {
  closeDocumentTab,
  createGraphqlDocument,
  createHttpDocument,
  createSchemaConnectionDocument,
  createWorkspace,
  documentTitle,
  effectiveVariableValues,
  openDocumentTab,
  previewDocumentTab,
  removeDocument,
  bindRequestToSchema,
  type RequestDocument,
  type Variable,
  type Workspace,
} from "./workspace";
import { normalizeWorkspace } from "@/features/workspaces/normalize";

function saved(name: string, url: string): RequestDocument {
  const document = createHttpDocument();
  document.request.url = url;
  return { ...document, name, saved: true, savedRequest: structuredClone(document.request) };
}

function staticVariable(id: string, name: string, value: string, enabled: boolean): Variable {
  return { id, name, value, enabled, sensitive: false, kind: "static" };
}

describe("workspace tabs and documents", () => {
  it("closes tabs by what the document holds", () => {
    const clean = saved("A", "https://a.test");
    const edited = { ...clean, request: { ...clean.request, url: "https://edited.test" } };
    const empty = createHttpDocument();
    const draft = createHttpDocument();
    draft.request.url = "https://draft.test";
    const base = createWorkspace("W", "w");
    let workspace: Workspace = {
      ...base,
      documents: [edited, empty, draft],
      ui: { ...base.ui, openDocumentIds: [], activeDocumentId: null },
    };
    workspace = [edited, empty, draft].reduce((w, d) => openDocumentTab(w, d.id), workspace);
    workspace = closeDocumentTab(workspace, edited.id);
    expect(workspace.documents.find((d) => d.id === edited.id)).toMatchObject({ request: { url: "https://a.test" } });
    workspace = closeDocumentTab(workspace, empty.id);
    expect(workspace.documents.some((d) => d.id === empty.id)).toBe(false);
    workspace = closeDocumentTab(workspace, draft.id);
    expect(workspace.documents.some((d) => d.id === draft.id)).toBe(true);
    expect(workspace.ui.openDocumentIds).toEqual([]);
  });

  it("replaces a clean preview in place and opens a dirty document as a normal tab", () => {
    const a = saved("A", "https://a.test");
    const b = saved("B", "https://b.test");
    const c = saved("C", "https://c.test");
    const dirty = { ...c, request: { ...c.request, url: "https://changed.test" } };
    const base = createWorkspace("W", "w");
    let workspace: Workspace = { ...base, documents: [...base.documents, a, b, dirty] };
    workspace = previewDocumentTab(workspace, a.id);
    const index = workspace.ui.openDocumentIds.indexOf(a.id);
    workspace = previewDocumentTab(workspace, b.id);
    expect(workspace.ui.openDocumentIds[index]).toBe(b.id);
    expect(workspace.ui.openDocumentIds).not.toContain(a.id);
    workspace = previewDocumentTab(workspace, dirty.id);
    expect(workspace.ui.previewDocumentId).toBe(b.id);
    expect(workspace.ui.openDocumentIds).toContain(dirty.id);
  });

  it.each([
    ["https://api.test/users/", "api.test/users"],
    ["https://api.test/", "api.test"],
    ["https://", "Untitled Request"],
    ["HTTPS://not a url/", "not a url"],
  ])("titles an untitled request at %s as %s", (url, title) => {
    const document = createHttpDocument();
    document.request.url = url;
    expect(documentTitle(document)).toBe(title);
  });

  it("removing a schema connection unbinds its requests and gives inherited auth a copy", () => {
    const schema = { ...createSchemaConnectionDocument(), saved: true, endpoint: "https://gql.test" };
    schema.auth = {
      ...schema.auth,
      type: "bearer",
      bearer: { token: "t", prefix: "Bearer" },
      secretRefs: { bearer: "yorl/w/x" },
    };
    const request = createGraphqlDocument();
    request.request = bindRequestToSchema(request.request, schema, true);
    const base = createWorkspace("W", "w");
    let workspace: Workspace = {
      ...base,
      documents: [...base.documents, schema, request],
      defaultGraphqlSchemaId: schema.id,
    };
    workspace = removeDocument(workspace, schema.id);
    const unbound = workspace.documents.find((d) => d.id === request.id) as RequestDocument;
    expect(unbound.request.graphql?.schemaId).toBeUndefined();
    expect(unbound.request.auth).toMatchObject({ type: "bearer", bearer: { token: "t" } });
    expect(unbound.request.auth.secretRefs).toBeUndefined();
    expect(workspace.defaultGraphqlSchemaId).toBeUndefined();
  });
});

describe("variable scopes", () => {
  it("lets an enabled environment variable win, else the global one", () => {
    const workspace: Workspace = {
      ...createWorkspace("W", "w"),
      variables: [staticVariable("w1", "host", "workspace", false)],
      environments: [{ id: "e", name: "E", variables: [staticVariable("e1", "host", "environment", true)] }],
      activeEnvironmentId: "e",
    };
    const globals = [staticVariable("g1", "host", "global", true)];
    expect(effectiveVariableValues(workspace, globals).host).toBe("environment");
    workspace.environments[0]!.variables[0]!.enabled = false;
    expect(effectiveVariableValues(workspace, globals).host).toBe("global");
  });
});

describe("normalizeWorkspace", () => {
  it("clamps the sidebar and split ratios", () => {
    const workspace = createWorkspace("W", "w");
    const normalized = normalizeWorkspace({
      ...workspace,
      ui: { ...workspace.ui, sidebarWidth: 40, splitRatios: { horizontal: 0, vertical: 90 } },
    });
    expect(normalized.ui.sidebarWidth).toBe(28);
    expect(normalized.ui.splitRatios).toEqual({ horizontal: 50, vertical: 76 });
  });

  it.each<[string, (w: Record<string, unknown>) => void, string]>([
    [
      "a newer schema version",
      (w) => (w.schemaVersion = 2),
      "Unsupported or damaged workspace file. The original file has not been changed.",
    ],
    [
      "an unknown document kind",
      (w) => ((w.documents as object[])[0] = { id: "x", kind: "websocket", ui: {} }),
      "This workspace contains an unsupported document. Open it with a compatible version of Yorl.",
    ],
    [
      "environment names that differ only by spaces",
      (w) =>
        (w.environments = [
          { id: "a", name: "Dev", variables: [] },
          { id: "b", name: " Dev ", variables: [] },
        ]),
      "Environment names must be unique inside a workspace.",
    ],
    [
      "duplicate variable ids",
      (w) => {
        w.variables = [staticVariable("v", "a", "", true)];
        w.environments = [{ id: "e", name: "E", variables: [staticVariable("v", "b", "", true)] }];
      },
      "Variable identifiers must be unique inside a workspace.",
    ],
  ])("refuses %s", (_, change, message) => {
    const workspace = createWorkspace("W", "w") as unknown as Record<string, unknown>;
    change(workspace);
    expect(() => normalizeWorkspace(workspace)).toThrow(message);
  });

  it("turns an older single shared auth into a profile", () => {
    const workspace = createWorkspace("W", "w") as unknown as Record<string, unknown>;
    workspace.requestConfig = { headers: [], auth: { type: "bearer", bearer: { token: "{{t}}" }, scope: "graphql" } };
    const normalized = normalizeWorkspace(workspace);
    expect(normalized.requestConfig.auth).toMatchObject([
      {
        id: "legacy-shared-auth",
        name: "Shared auth",
        enabled: true,
        scope: "graphql",
        value: { type: "bearer", bearer: { token: "{{t}}", prefix: "Bearer" } },
      },
    ]);
  });
});
