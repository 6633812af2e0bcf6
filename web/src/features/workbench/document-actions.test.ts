import { afterEach, describe, expect, it } from "vitest";
import { dynamicCacheKey } from "@/model/request-defaults";
import { effectiveRequest, resolveAuthInheritance } from "@/engine";
import { introspectionRequestOf } from "@/features/graphql/connection/introspection";
import { createDefaultAuth, type AuthRecord } from "@/model/auth-defaults";
import {
  CONNECTION_CREDENTIALS_NOTE,
  createGraphqlDocument,
  createHttpDocument,
  createSchemaConnectionDocument,
  createWorkspace,
  isDocumentDirty,
  openDocumentTab,
  previewDocumentTab,
  type RequestDocument,
  type Variable,
  type Workspace,
  type WorkspaceStore,
} from "@/model/workspace";
import {
  CURL_UNAVAILABLE,
  curlFailureMessage,
  importCurlAsNewRequest,
  importCurlIntoActiveRequest,
  installCurlParser,
  looksLikeCurl,
  defaultCurlParser,
} from "./curl-import";
import {
  addFolder,
  addNewDocument,
  changeRequest,
  changeSchemaConnection,
  changeSharedOrConnectionAuth,
  closeOtherTabs,
  createConnectionFromRequest,
  deleteDocument,
  deleteFolder,
  moveFolder,
  openSchema,
  reorderSidebarItem,
  requestFromOperation,
  setCookieJarUse,
  setSchemaConnection,
} from "./document-actions";
import { keepObtainedToken } from "./token-home";

function dynamicVariable(id: string, documentId: string): Variable {
  return {
    id,
    name: id,
    kind: "dynamic-request",
    enabled: true,
    sensitive: false,
    documentId,
    expression: "$.token",
    language: "jsonpath",
    refresh: "cache",
    environment: { type: "current" },
  };
}

/** A workspace without the blank request a new one starts with. */
function emptyWorkspace(): Workspace {
  const workspace = createWorkspace("Personal", "w1");
  return { ...workspace, documents: [], ui: { ...workspace.ui, openDocumentIds: [], activeDocumentId: null } };
}

function withDocuments(...documents: RequestDocument[]): Workspace {
  return documents.reduce<Workspace>((w, d) => openDocumentTab(w, d.id), { ...emptyWorkspace(), documents });
}

const folderIds = (w: Workspace) => (w.extraResources ?? []).map((r) => [r.name, r.folderId]);

describe("document actions", () => {
  it("deleting a document detaches every dynamic variable that reads it and drops their cached values", () => {
    const token = createHttpDocument();
    const other = createHttpDocument();
    const workspace: Workspace = {
      ...withDocuments(token, other),
      variables: [dynamicVariable("ws", token.id), dynamicVariable("keep", other.id)],
      environments: [{ id: "env", name: "Dev", variables: [dynamicVariable("env-var", token.id)] }],
      dynamicVariableCache: {
        [dynamicCacheKey("ws", null)]: { value: "a" },
        [dynamicCacheKey("env-var", "env")]: { value: "b" },
        [dynamicCacheKey("keep", null)]: { value: "c" },
      },
    };
    const model: WorkspaceStore = {
      activeWorkspaceId: "w1",
      workspaces: [workspace],
      globalVariables: [dynamicVariable("global", token.id)],
    };
    const next = deleteDocument(model, token.id);
    const result = next.workspaces[0]!;
    expect(result.documents.map((d) => d.id)).toEqual([other.id]);
    expect(result.ui.openDocumentIds).toEqual([other.id]);
    const sources = (vs: Variable[]) => vs.map((v) => (v.kind === "dynamic-request" ? v.documentId : null));
    expect(sources(next.globalVariables)).toEqual([""]);
    expect(sources(result.variables)).toEqual(["", other.id]);
    expect(sources(result.environments[0]!.variables)).toEqual([""]);
    expect(Object.keys(result.dynamicVariableCache)).toEqual([dynamicCacheKey("keep", null)]);
  });

  it("a new GraphQL request is bound to the default schema connection and inherits its auth", () => {
    const schema = { ...createSchemaConnectionDocument(), endpoint: "https://api.test/graphql", saved: true };
    const workspace: Workspace = {
      ...createWorkspace("Personal", "w1"),
      documents: [schema],
      defaultGraphqlSchemaId: schema.id,
    };
    const next = addNewDocument(workspace, "graphql", "folder-1");
    const created = next.documents[1] as RequestDocument;
    expect(created.kind).toBe("graphql");
    expect(created.folderId).toBe("folder-1");
    expect(created.request.url).toBe("https://api.test/graphql");
    expect(created.request.graphql?.schemaId).toBe(schema.id);
    expect(created.request.auth.type).toBe("inherit");
    expect(created.request.auth.inherit.source).toBe("schema");
    expect(next.ui.activeDocumentId).toBe(created.id);
    // A schema connection ignores the folder and is saved at once.
    const connection = addNewDocument(workspace, "schema", "folder-1").documents[1]!;
    expect([connection.kind, connection.saved, connection.folderId]).toEqual(["schema", true, undefined]);
  });

  it("a request change made under another environment is dropped; a dirty preview tab is pinned", () => {
    const document = { ...createHttpDocument(), saved: true };
    document.savedRequest = document.request;
    const workspace = previewDocumentTab({ ...emptyWorkspace(), documents: [document] }, document.id);
    const rendered = { activeEnvironmentId: workspace.activeEnvironmentId, environments: workspace.environments };
    const switched = { ...workspace, activeEnvironmentId: "env-2" };
    expect(changeRequest(switched, document.id, (r) => ({ ...r, url: "https://late" }), rendered)).toBe(switched);
    const renamedEnvironments = { ...workspace, environments: [] };
    expect(changeRequest(renamedEnvironments, document.id, (r) => r, rendered)).toBe(renamedEnvironments);
    expect(changeRequest(workspace, "not-open", (r) => r, rendered)).toBe(workspace);

    const changed = changeRequest(workspace, document.id, (r) => ({ ...r, url: "https://now" }), rendered);
    expect((changed.documents[0] as RequestDocument).request.url).toBe("https://now");
    expect(workspace.ui.previewDocumentId).toBe(document.id);
    expect(changed.ui.previewDocumentId).toBeNull();
  });

  it("close other tabs also closes the special tabs", () => {
    const a = createHttpDocument();
    const b = createHttpDocument();
    const workspace = withDocuments(a, b);
    const opened = { ...workspace, ui: { ...workspace.ui, variablesTabOpen: true, variablesTabActive: true } };
    const next = closeOtherTabs(opened, a.id);
    expect(next.ui.openDocumentIds).toEqual([a.id]);
    expect(next.ui.activeDocumentId).toBe(a.id);
    expect([next.ui.variablesTabOpen, next.ui.variablesTabActive]).toEqual([false, false]);
  });

  it("a schema connection with a loaded schema marks its cache stale when its source changes", () => {
    const schema = { ...createSchemaConnectionDocument(), sdl: "type Query { a: Int }" };
    const workspace = { ...emptyWorkspace(), documents: [schema] };
    const renamed = changeSchemaConnection(workspace, schema.id, { name: "Renamed" }).documents[0]!;
    expect("cacheIdentity" in renamed).toBe(false);
    const moved = changeSchemaConnection(workspace, schema.id, { endpoint: "https://b" }).documents[0]!;
    expect(moved).toMatchObject({ endpoint: "https://b", cacheIdentity: "changed" });
  });
});

describe("folders and sidebar order", () => {
  function tree() {
    let workspace = addFolder(emptyWorkspace(), "outer");
    const outer = workspace.extraResources![0]!.id;
    workspace = addFolder(workspace, "inner", outer);
    const inner = workspace.extraResources![1]!.id;
    const a = { ...createHttpDocument(), folderId: outer };
    const b = { ...createHttpDocument(), folderId: inner };
    const c = createHttpDocument();
    return { workspace: { ...workspace, documents: [a, b, c] }, outer, inner, a, b, c };
  }

  it("a folder cannot move into itself or its own subfolder", () => {
    const { workspace, outer, inner } = tree();
    expect(moveFolder(workspace, outer, outer)).toBe(workspace);
    expect(moveFolder(workspace, outer, inner)).toBe(workspace);
    expect(folderIds(moveFolder(workspace, inner))).toEqual([
      ["outer", undefined],
      ["inner", undefined],
    ]);
  });

  it("deleting a folder lifts its direct content one level and leaves deeper items in place", () => {
    const { workspace, outer, inner, a, b } = tree();
    const next = deleteFolder(workspace, outer);
    expect(folderIds(next)).toEqual([["inner", undefined]]);
    const folderOf = (id: string) => next.documents.find((d) => d.id === id)?.folderId;
    expect([folderOf(a.id), folderOf(b.id)]).toEqual([undefined, inner]);
  });

  it("reordering starts from the document order, moves the item into the target's folder and skips cycles", () => {
    const { workspace, outer, inner, a, b, c } = tree();
    const seeded = { ...workspace, ui: { ...workspace.ui, sidebarItemOrder: [], documentOrder: [c.id, a.id] } };
    const next = reorderSidebarItem(seeded, c.id, b.id, "after");
    expect(next.ui.sidebarItemOrder).toEqual([a.id, b.id, c.id, outer, inner]);
    expect(next.ui.documentOrder).toEqual([a.id, b.id, c.id]);
    expect(next.documents.find((d) => d.id === c.id)?.folderId).toBe(inner);
    expect(reorderSidebarItem(seeded, outer, b.id, "before")).toBe(seeded);
    expect(reorderSidebarItem(seeded, a.id, a.id, "before")).toBe(seeded);
    expect(reorderSidebarItem(seeded, "missing", a.id, "before")).toBe(seeded);
  });
});

describe("schema connections of GraphQL requests", () => {
  function bearer(token: string) {
    const auth = createDefaultAuth();
    return { ...auth, type: "bearer" as const, bearer: { ...auth.bearer, token } };
  }

  function graphqlWorkspace() {
    const one = { ...createSchemaConnectionDocument(), name: "One", endpoint: "https://one.test/graphql", saved: true };
    const two = {
      ...createSchemaConnectionDocument(),
      name: "Two",
      endpoint: "https://two.test/graphql",
      auth: bearer("schema-token"),
      saved: true,
    };
    const query = createGraphqlDocument();
    query.request = { ...query.request, url: "https://own.test/graphql", auth: bearer("own-token") };
    const workspace = openDocumentTab({ ...emptyWorkspace(), documents: [one, two, query] }, query.id);
    return { workspace, one, two, query };
  }
  const requestOf = (w: Workspace, id: string) => (w.documents.find((d) => d.id === id) as RequestDocument).request;

  it("choosing a connection binds the request with its own auth and is remembered for the next request", () => {
    const { workspace, two, query } = graphqlWorkspace();
    const bound = setSchemaConnection(workspace, two.id);
    expect(requestOf(bound, query.id)).toMatchObject({ url: two.endpoint, graphql: { schemaId: two.id } });
    expect(requestOf(bound, query.id).auth.bearer.token).toBe("own-token");
    expect(bound.ui.lastGraphqlSchemaId).toBe(two.id);
    // Without a default connection the next new request takes the one chosen last.
    const next = addNewDocument(bound, "graphql");
    const created = next.documents.at(-1) as RequestDocument;
    expect(created.request).toMatchObject({ url: two.endpoint, graphql: { schemaId: two.id } });
    expect(created.request.auth.inherit.source).toBe("schema");
  });

  it('"none" unbinds the request, and auth inherited from the connection becomes a copy of it', () => {
    const { workspace, two, query } = graphqlWorkspace();
    const inheriting = addNewDocument({ ...workspace, defaultGraphqlSchemaId: two.id }, "graphql");
    const id = inheriting.ui.activeDocumentId!;
    const unbound = requestOf(setSchemaConnection(inheriting, "none"), id);
    expect(unbound.graphql?.schemaId).toBeUndefined();
    expect(unbound.url).toBe(two.endpoint);
    expect([unbound.auth.type, unbound.auth.bearer.token]).toEqual(["bearer", "schema-token"]);
    // Only a GraphQL request has a connection to choose.
    const http = createHttpDocument();
    const plain = openDocumentTab({ ...workspace, documents: [...workspace.documents, http] }, http.id);
    expect(setSchemaConnection(plain, two.id)).toBe(plain);
    expect(requestOf(setSchemaConnection(workspace, "none"), query.id).url).toBe("https://own.test/graphql");
  });

  it("opening the schema shows the connection at the type, or makes a connection from an unbound request", () => {
    const { workspace, one, query } = graphqlWorkspace();
    const bound = setSchemaConnection(workspace, one.id);
    const opened = openSchema(bound, "User");
    expect(opened.ui.activeDocumentId).toBe(one.id);
    const shown = opened.documents.find((d) => d.id === one.id);
    expect(shown?.kind === "schema" && shown.ui).toMatchObject({ selectedType: "User", selectedField: null });
    expect(openSchema(bound).documents).toEqual(bound.documents);

    const created = openSchema(workspace);
    const connection = created.documents.at(-1)!;
    expect([connection.kind, connection.saved, created.ui.activeDocumentId]).toEqual(["schema", true, connection.id]);
    expect(requestOf(created, query.id).graphql?.schemaId).toBe(connection.id);
    expect(requestOf(created, query.id).auth.inherit.source).toBe("schema");
  });

  describe("New Schema Connection… gives the connection an auth of its own", () => {
    const oauthWithToken = (): AuthRecord => {
      const auth = createDefaultAuth();
      return {
        ...auth,
        type: "oauth2",
        oauth2: { ...auth.oauth2, tokenUrl: "https://id.test/token", clientId: "c1" },
        secretRefs: { "client-secret": "yorl/w1/schemas/two/client-secret" },
      };
    };
    const inheritFromSchema = (): AuthRecord => ({
      ...createDefaultAuth(),
      type: "inherit",
      inherit: { source: "schema" },
    });
    const profile = {
      id: "p1",
      name: "Shared",
      enabled: true,
      scope: "all" as const,
      value: bearer("workspace-token"),
    };
    it.each<[string, AuthRecord | null, AuthRecord, (auth: AuthRecord) => void, string]>([
      [
        "a request inheriting from its connection: what it inherits, without its token",
        bearer("schema-token"),
        inheritFromSchema(),
        (auth) =>
          expect([auth.type, auth.bearer.token, auth.secretNote]).toEqual(["bearer", "", CONNECTION_CREDENTIALS_NOTE]),
        "Bearer ",
      ],
      [
        "a request whose connection is gone: the workspace's",
        null,
        inheritFromSchema(),
        (auth) => expect([auth.type, auth.inherit]).toEqual(["inherit", { source: "workspace" }]),
        "Bearer workspace-token",
      ],
      [
        "a connection that itself inherits from a connection: the workspace's",
        inheritFromSchema(),
        inheritFromSchema(),
        (auth) => expect([auth.type, auth.inherit]).toEqual(["inherit", { source: "workspace" }]),
        "Bearer workspace-token",
      ],
      [
        "a request of its own bearer token: its kind and prefix, the token left to enter",
        bearer("schema-token"),
        bearer("own-token"),
        (auth) =>
          expect([auth.type, auth.bearer, auth.secretNote]).toEqual([
            "bearer",
            { token: "", prefix: "Bearer" },
            CONNECTION_CREDENTIALS_NOTE,
          ]),
        "Bearer ",
      ],
    ])("%s", (_name, boundAuth, requestAuth, check, sent) => {
      const bound = { ...createSchemaConnectionDocument(), endpoint: "https://two.test/graphql", saved: true };
      if (boundAuth) bound.auth = boundAuth;
      const query = createGraphqlDocument();
      query.request = {
        ...query.request,
        url: bound.endpoint,
        auth: requestAuth,
        graphql: { ...query.request.graphql!, schemaId: boundAuth ? bound.id : "deleted" },
      };
      const base = openDocumentTab(
        { ...emptyWorkspace(), documents: [...(boundAuth ? [bound] : []), query] },
        query.id,
      );
      const workspace = { ...base, requestConfig: { ...base.requestConfig, auth: [profile] } };
      const created = createConnectionFromRequest(workspace, query.id);
      const connection = created.documents.at(-1)!;
      if (connection.kind !== "schema") throw new Error("no connection was made");
      check(connection.auth);
      // Reload resolves it as the connection view does, and reaches an authentication.
      const config = { headers: [], auth: created.requestConfig.auth, schemaConnections: [] };
      const effective = effectiveRequest(introspectionRequestOf(connection), "graphql", config);
      const resolved = resolveAuthInheritance(effective.auth, {
        workspaceProfiles: config.auth.map(({ id, name, value }) => ({ id, name, auth: value })),
      });
      expect(resolved.error).toBeUndefined();
      expect(resolved.auth.type === "bearer" && `Bearer ${resolved.auth.bearer.token}`).toBe(sent);
      expect(requestOf(created, query.id).graphql?.schemaId).toBe(connection.id);
    });

    it("leaves the stored credentials and the obtained token with the connection they were saved for", () => {
      const bound = { ...createSchemaConnectionDocument(), endpoint: "https://two.test/graphql", saved: true };
      const token = { accessToken: "at-1", tokenType: "Bearer" as const, obtainedAt: 1 };
      bound.auth = { ...oauthWithToken(), oauth2: { ...oauthWithToken().oauth2, token } };
      const query = createGraphqlDocument();
      query.request = {
        ...query.request,
        auth: inheritFromSchema(),
        graphql: { ...query.request.graphql!, schemaId: bound.id },
      };
      const created = createConnectionFromRequest(
        openDocumentTab({ ...emptyWorkspace(), documents: [bound, query] }, query.id),
        query.id,
      );
      const connection = created.documents.at(-1)!;
      expect(connection.kind === "schema" && connection.auth).toMatchObject({
        type: "oauth2",
        oauth2: { tokenUrl: "https://id.test/token", clientId: "c1", token: null },
      });
      expect(connection.kind === "schema" && connection.auth.secretRefs).toBeUndefined();
    });
  });

  it("auth edited by id reaches the shared profile or the connection that has the id", () => {
    const { workspace, two } = graphqlWorkspace();
    const profile = { id: "p1", name: "Shared", enabled: true, scope: "all" as const, value: createDefaultAuth() };
    const seeded = { ...workspace, requestConfig: { ...workspace.requestConfig, auth: [profile] } };
    const shared = changeSharedOrConnectionAuth(seeded, "p1", bearer("shared"));
    expect(shared.requestConfig.auth[0]!.value.bearer.token).toBe("shared");
    expect(shared.documents).toBe(seeded.documents);
    const connection = changeSharedOrConnectionAuth(seeded, two.id, bearer("rotated"));
    const changed = connection.documents.find((d) => d.id === two.id);
    expect(changed?.kind === "schema" && changed.auth.bearer.token).toBe("rotated");
    expect(connection.requestConfig).toBe(seeded.requestConfig);
  });

  it("a token obtained outside an editor is kept in the profile, connection or document of its id", () => {
    const { workspace, two } = graphqlWorkspace();
    const profile = { id: "p1", name: "Shared", enabled: true, scope: "all" as const, value: createDefaultAuth() };
    const fresh = createHttpDocument();
    const saved: RequestDocument = { ...fresh, id: "login", saved: true, savedRequest: { ...fresh.request } };
    const seeded = {
      ...workspace,
      documents: [...workspace.documents, saved],
      requestConfig: { ...workspace.requestConfig, auth: [profile] },
    };
    const give = (auth: AuthRecord): AuthRecord => ({ ...auth, oauth2: { ...auth.oauth2, token: obtained } });
    const obtained = { accessToken: "t", tokenType: "Bearer" as const, obtainedAt: 1, refreshToken: "r-2" };

    expect(keepObtainedToken(seeded, "p1", give, []).requestConfig.auth[0]!.value.oauth2.token).toBe(obtained);
    const connection = keepObtainedToken(seeded, two.id, give, []).documents.find((d) => d.id === two.id);
    expect(connection?.kind === "schema" && connection.auth.oauth2.token).toBe(obtained);
    // A request document gets it in its editor and its saved form: the token alone changes nothing to save.
    const document = keepObtainedToken(seeded, "login", give, []).documents.find(
      (d) => d.id === "login",
    ) as RequestDocument;
    expect(document.request.auth.oauth2.token).toBe(obtained);
    expect(document.savedRequest?.auth.oauth2.token).toBe(obtained);
    expect(isDocumentDirty(document)).toBe(false);
    // A record the update leaves alone (another client by now) leaves the workspace as it was.
    expect(keepObtainedToken(seeded, "login", (auth) => auth, [])).toBe(seeded);
    // The record is read with the values in force as the token gets there, globals included.
    const seen: Array<Record<string, string> | undefined> = [];
    const idp = {
      id: "g",
      name: "idp",
      value: "https://id.test",
      enabled: true,
      sensitive: false,
      kind: "static" as const,
    };
    keepObtainedToken(seeded, "p1", (auth, variables) => (seen.push(variables), auth), [idp]);
    expect(seen).toEqual([{ idp: "https://id.test" }]);
  });

  it("a request made from an operation carries it, is bound to the active connection and opens on the query", () => {
    const { workspace, one } = graphqlWorkspace();
    const operation = { name: "ListUsers", query: "query ListUsers { users { id } }", variables: "{}" };
    expect(requestFromOperation(workspace, operation)).toBe(workspace);
    const fromConnection = requestFromOperation(openDocumentTab(workspace, one.id), operation);
    const created = fromConnection.documents.at(-1) as RequestDocument;
    expect(created).toMatchObject({ kind: "graphql", name: "ListUsers", ui: { requestSection: "gql-query" } });
    expect(created.request).toMatchObject({
      url: one.endpoint,
      graphql: { query: operation.query, variables: "{}", operationName: "ListUsers", schemaId: one.id },
    });
    expect(created.request.auth.inherit.source).toBe("schema");
    expect(fromConnection.ui.activeDocumentId).toBe(created.id);
  });
});

describe("cookie jar use", () => {
  it.each([
    ["storing follows the jar", undefined, true, false, { useCookieJar: false, storeCookies: true }],
    ["storing follows the jar when turned on", undefined, false, true, { useCookieJar: true, storeCookies: false }],
    ["an explicit storing choice stays", false, true, false, { useCookieJar: false, storeCookies: false }],
    ["an explicit storing choice stays when turned on", true, false, true, { useCookieJar: true, storeCookies: true }],
  ])("%s", (_case, storeCookies, before, on, expected) => {
    const document = createHttpDocument();
    document.request = {
      ...document.request,
      useCookieJar: before,
      ...(storeCookies === undefined ? {} : { settings: { storeCookies } }),
    };
    const workspace = openDocumentTab({ ...emptyWorkspace(), documents: [document] }, document.id);
    const rendered = { activeEnvironmentId: workspace.activeEnvironmentId, environments: workspace.environments };
    const request = (setCookieJarUse(workspace, document.id, on, rendered).documents[0] as RequestDocument).request;
    expect({ useCookieJar: request.useCookieJar, storeCookies: request.settings?.storeCookies }).toEqual(expected);
  });
});

describe("cURL import", () => {
  afterEach(() => installCurlParser(defaultCurlParser));

  it("with the requests parser an Authorization header it cannot read as auth becomes a sensitive variable", () => {
    const digest = 'Digest username="u", realm="r"';
    const text = `curl -X POST 'https://api.test/items' -H 'Authorization: ${digest}' -H 'Accept: application/json'`;
    const next = importCurlAsNewRequest(emptyWorkspace(), [], text);
    const created = next.documents[0] as RequestDocument;
    expect(created.request).toMatchObject({ method: "POST", url: "https://api.test/items" });
    expect(next.variables).toEqual([
      expect.objectContaining({ name: "curl_authorization", kind: "static", sensitive: true, value: digest }),
    ]);
    const headers = created.request.headers.filter((row) => row.name !== "");
    expect(headers.map((row) => [row.name, row.value, row.secret === true])).toEqual([
      ["Authorization", "{{curl_authorization}}", true],
      ["Accept", "application/json", false],
    ]);
    // A scheme and one credential is the request's auth instead, and no variable is made.
    const bearer = importCurlAsNewRequest(emptyWorkspace(), [], "curl https://api.test -H 'Authorization: Bearer t0k'");
    const auth = (bearer.documents[0] as RequestDocument).request.auth;
    expect([auth.type, auth.bearer.prefix, auth.bearer.token, bearer.variables]).toEqual([
      "bearer",
      "Bearer",
      "t0k",
      [],
    ]);
    expect(() => importCurlAsNewRequest(emptyWorkspace(), [], "wget https://a")).toThrow();
  });

  it("an Authorization header becomes a sensitive variable with a free name", () => {
    const workspace: Workspace = {
      ...emptyWorkspace(),
      environments: [
        {
          id: "e",
          name: "Dev",
          variables: [{ id: "x", name: "curl_authorization", kind: "static", enabled: true, sensitive: false }],
        },
      ],
    };
    const globals: Variable[] = [
      { id: "y", name: "curl_authorization_2", kind: "static", enabled: true, sensitive: false },
    ];
    const next = importCurlAsNewRequest(
      workspace,
      globals,
      "curl 'https://api.test/x' -H 'Authorization: Bearer t0k extra'",
    );
    expect(next.variables).toEqual([
      expect.objectContaining({
        name: "curl_authorization_3",
        kind: "static",
        enabled: true,
        sensitive: true,
        value: "Bearer t0k extra",
      }),
    ]);
    const created = next.documents[0] as RequestDocument;
    expect(created.request.url).toBe("https://api.test/x");
    expect(created.request.headers[0]).toMatchObject({ name: "Authorization", value: "{{curl_authorization_3}}" });
    expect(created.request.headers[0]!.secret).toBe(true);
    expect(next.ui.activeDocumentId).toBe(created.id);
  });

  it("into a GraphQL or no active request it makes a new one; into an HTTP preview it replaces and pins", () => {
    const document = { ...createHttpDocument(), saved: true };
    document.savedRequest = document.request;
    const workspace = previewDocumentTab({ ...emptyWorkspace(), documents: [document] }, document.id);
    const next = importCurlIntoActiveRequest(workspace, [], "curl 'https://in.place'");
    expect(next.documents).toHaveLength(1);
    expect((next.documents[0] as RequestDocument).request.url).toBe("https://in.place");
    expect(next.ui.previewDocumentId).toBeNull();
    const empty = emptyWorkspace();
    expect(importCurlIntoActiveRequest(empty, [], "curl 'https://new'").documents).toHaveLength(1);
  });

  it("into a historical execution the command is an edit of its request and makes no variables", () => {
    const document: RequestDocument = {
      ...createHttpDocument(),
      updatedAt: "2020-01-01T00:00:00.000Z",
      historical: { documentId: "live", inPlace: false },
    };
    const workspace = openDocumentTab({ ...emptyWorkspace(), documents: [document] }, document.id);
    const next = importCurlIntoActiveRequest(workspace, [], "curl https://again.test -H 'X-Client-Secret: abc'");
    const changed = next.documents[0] as RequestDocument;
    expect(next.variables).toEqual([]);
    expect(changed.request.url).toBe("https://again.test");
    expect(changed.request.headers.find((row) => row.name === "X-Client-Secret")?.value).toBe("abc");
    expect(changed.updatedAt).not.toBe(document.updatedAt);
  });

  it("without a parser the import fails with a message, and only curl commands count as pasted commands", () => {
    installCurlParser(null);
    expect(() => importCurlAsNewRequest(emptyWorkspace(), [], "curl x")).toThrow(CURL_UNAVAILABLE);
    expect(curlFailureMessage("odd")).toBe("Could not import the cURL command.");
    expect([looksLikeCurl("  curl https://a"), looksLikeCurl("curly"), looksLikeCurl("wget a")]).toEqual([
      true,
      false,
      false,
    ]);
  });
});
