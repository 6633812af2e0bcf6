// The workbench's edits of documents, folders and tabs: pure functions from one model or workspace
// to the next, so the shell only decides when to run them.
import { applyWorkspaceAuthDefault } from "@/engine";
import type { AuthRecord } from "@/model/auth-defaults";
import { dynamicCacheKey, effectiveTransportSettings } from "@/model/request-defaults";
import {
  bindRequestToSchema,
  closeDocumentTab,
  createGraphqlDocument,
  createHttpDocument,
  createSchemaConnectionDocument,
  defaultSchemaConnection,
  isDocumentDirty,
  isRequestDocument,
  openDocumentTab,
  removeDocument,
  SPECIAL_TABS_CLOSED,
  unbindRequestFromSchema,
  type Environment,
  type Request,
  type RequestDocument,
  type SchemaDocument,
  type Variable,
  type Workspace,
  type WorkspaceDocument,
  type WorkspaceStore,
} from "@/model/workspace";
import type { Resource } from "@/model/schema";
import { isFolderWithin, type DropPosition } from "./sidebar/tree";

export type { DropPosition };

const now = () => new Date().toISOString();

export type NewDocumentKind = "http" | "graphql" | "schema";

/** Appends a new document of the kind (the workspace's last request kind by default) and opens it. */
export function addNewDocument(workspace: Workspace, kind?: NewDocumentKind, folderId?: string): Workspace {
  const chosen = kind ?? workspace.ui.lastRequestKind ?? "http";
  let document: WorkspaceDocument;
  if (chosen === "schema") {
    document = { ...createSchemaConnectionDocument(), saved: true };
  } else {
    const fresh = chosen === "graphql" ? createGraphqlDocument() : createHttpDocument();
    let request = applyWorkspaceAuthDefault(fresh.request, chosen, workspace.requestConfig);
    const connection = chosen === "graphql" ? defaultSchemaConnection(workspace) : undefined;
    if (connection) request = bindRequestToSchema(request, connection, true);
    document = { ...fresh, request, ...(folderId ? { folderId } : {}) };
  }
  return openDocumentTab({ ...workspace, documents: [...workspace.documents, document] }, document.id);
}

function detachDynamicVariables(variables: Variable[], documentId: string): Variable[] {
  let changed = false;
  const next = variables.map((variable) => {
    if (variable.kind !== "dynamic-request" || variable.documentId !== documentId) return variable;
    changed = true;
    return { ...variable, documentId: "" };
  });
  return changed ? next : variables;
}

/** Drops cached dynamic values of variables that no longer exist or no longer have a source. */
export function pruneDynamicVariableCache(
  workspace: Workspace,
  globals: Variable[],
): Workspace["dynamicVariableCache"] {
  const live = new Set<string>();
  const environments = [null, ...workspace.environments.map((e) => e.id)];
  const all = [...globals, ...workspace.variables, ...workspace.environments.flatMap((e) => e.variables)];
  for (const variable of all) {
    if (variable.kind !== "dynamic-request" || variable.documentId === "") continue;
    for (const environment of environments) live.add(dynamicCacheKey(variable.id, environment));
  }
  const entries = Object.entries(workspace.dynamicVariableCache);
  const kept = entries.filter(([key]) => live.has(key));
  return kept.length === entries.length ? workspace.dynamicVariableCache : Object.fromEntries(kept);
}

/** Deletes a document of the active workspace; dynamic variables that read it lose their source. */
export function deleteDocument(model: WorkspaceStore, id: string): WorkspaceStore {
  const globalVariables = detachDynamicVariables(model.globalVariables, id);
  const workspaces = model.workspaces.map((workspace) => {
    if (workspace.id !== model.activeWorkspaceId) return workspace;
    const environments = workspace.environments.map((environment: Environment) => {
      const variables = detachDynamicVariables(environment.variables, id);
      return variables === environment.variables ? environment : { ...environment, variables };
    });
    const detached = removeDocument(
      { ...workspace, variables: detachDynamicVariables(workspace.variables, id), environments },
      id,
    );
    return { ...detached, dynamicVariableCache: pruneDynamicVariableCache(detached, globalVariables) };
  });
  return { ...model, globalVariables, workspaces };
}

export function renameDocument(workspace: Workspace, id: string, name: string): Workspace {
  return mapDocument(workspace, id, (d) => ({ ...d, name, updatedAt: now() }));
}

function mapDocument(
  workspace: Workspace,
  id: string,
  change: (document: WorkspaceDocument) => WorkspaceDocument,
): Workspace {
  if (!workspace.documents.some((d) => d.id === id)) return workspace;
  return { ...workspace, documents: workspace.documents.map((d) => (d.id === id ? change(d) : d)) };
}

/** What a request change was computed against; a change from another environment is dropped. */
export interface RenderEnvironment {
  activeEnvironmentId: Workspace["activeEnvironmentId"];
  environments: Workspace["environments"];
}

export function changeRequest(
  workspace: Workspace,
  documentId: string | undefined,
  change: Request | ((current: Request) => Request),
  rendered: RenderEnvironment,
): Workspace {
  if (!documentId || !workspace.ui.openDocumentIds.includes(documentId)) return workspace;
  if (workspace.activeEnvironmentId !== rendered.activeEnvironmentId) return workspace;
  if (workspace.environments !== rendered.environments) return workspace;
  const document = workspace.documents.find((d) => d.id === documentId);
  if (!document || !isRequestDocument(document)) return workspace;
  const request = typeof change === "function" ? change(document.request) : change;
  return replaceRequest(workspace, document, request);
}

/**
 * Turns the cookie jar on or off for a request from the cookies tab. Storing keeps following
 * what the request did before the change, so switching the jar off and on again restores it.
 */
export function setCookieJarUse(
  workspace: Workspace,
  documentId: string | undefined,
  on: boolean,
  rendered: RenderEnvironment,
): Workspace {
  return changeRequest(
    workspace,
    documentId,
    (request) => ({
      ...request,
      useCookieJar: on,
      settings: { ...request.settings, storeCookies: effectiveTransportSettings(request).storeCookies },
    }),
    rendered,
  );
}

/** Gives the document the request; a preview tab that now differs from its saved form is pinned. */
function replaceRequest(workspace: Workspace, document: RequestDocument, request: Request): Workspace {
  const updated: RequestDocument = { ...document, request, updatedAt: now() };
  const next = mapDocument(workspace, document.id, () => updated);
  if (next.ui.previewDocumentId === document.id && isDocumentDirty(updated)) {
    return { ...next, ui: { ...next.ui, previewDocumentId: null } };
  }
  return next;
}

// Folders

type Folder = Extract<Resource, { kind: "folder" }>;

function folders(workspace: Workspace): Folder[] {
  return (workspace.extraResources ?? []).filter((r): r is Folder => r.kind === "folder");
}

export function addFolder(workspace: Workspace, name: string, parentId?: string): Workspace {
  const folder: Folder = { id: crypto.randomUUID(), name, kind: "folder", ...(parentId ? { folderId: parentId } : {}) };
  return { ...workspace, extraResources: [...(workspace.extraResources ?? []), folder] };
}

export function renameFolder(workspace: Workspace, id: string, name: string): Workspace {
  if (!folders(workspace).some((f) => f.id === id)) return workspace;
  const extraResources = (workspace.extraResources ?? []).map((r) =>
    r.kind === "folder" && r.id === id ? { ...r, name } : r,
  );
  return { ...workspace, extraResources };
}

function withFolder<T extends { folderId?: string }>(item: T, folderId: string | undefined): T {
  const { folderId: _old, ...rest } = item;
  return (folderId === undefined ? rest : { ...rest, folderId }) as T;
}

export function moveDocuments(workspace: Workspace, ids: readonly string[], folderId?: string): Workspace {
  const moving = new Set(ids);
  if (!workspace.documents.some((d) => moving.has(d.id))) return workspace;
  return {
    ...workspace,
    documents: workspace.documents.map((d) => (moving.has(d.id) ? withFolder(d, folderId) : d)),
  };
}

export function moveFolder(workspace: Workspace, id: string, parentId?: string): Workspace {
  if (!folders(workspace).some((f) => f.id === id)) return workspace;
  if (parentId !== undefined && isFolderWithin(parentId, id, folders(workspace))) return workspace;
  const extraResources = (workspace.extraResources ?? []).map((r) =>
    r.kind === "folder" && r.id === id ? withFolder(r, parentId) : r,
  );
  return { ...workspace, extraResources };
}

/** Removes a folder; what lay directly inside it moves up to its parent. */
export function deleteFolder(workspace: Workspace, id: string): Workspace {
  const folder = folders(workspace).find((f) => f.id === id);
  if (!folder) return workspace;
  const parent = folder.folderId;
  const lift = <T extends { folderId?: string }>(item: T): T =>
    item.folderId === id ? withFolder(item, parent) : item;
  return {
    ...workspace,
    documents: workspace.documents.map(lift),
    environments: workspace.environments.map(lift),
    extraResources: (workspace.extraResources ?? []).filter((r) => r.id !== id).map(lift),
  };
}

export function reorderSidebarItem(
  workspace: Workspace,
  draggedId: string,
  targetId: string,
  position: DropPosition,
): Workspace {
  if (draggedId === targetId) return workspace;
  const listed = workspace.documents.filter((d) => d.kind !== "schema");
  const target = listed.find((d) => d.id === targetId);
  const draggedDocument = listed.find((d) => d.id === draggedId);
  const draggedFolder = folders(workspace).find((f) => f.id === draggedId);
  if (!target || (!draggedDocument && !draggedFolder)) return workspace;
  const folderId = target.folderId;
  if (draggedFolder && isFolderWithin(folderId, draggedFolder.id, folders(workspace))) return workspace;

  const known = [...listed.map((d) => d.id), ...folders(workspace).map((f) => f.id)];
  const exists = new Set(known);
  const start = workspace.ui.sidebarItemOrder.length > 0 ? workspace.ui.sidebarItemOrder : workspace.ui.documentOrder;
  // Sets rather than list searches: the order holds every document of the project.
  const started = new Set(start);
  const placed = new Set<string>();
  const order = [...start, ...known.filter((id) => !started.has(id))].filter((id) => {
    if (id === draggedId || !exists.has(id) || placed.has(id)) return false;
    placed.add(id);
    return true;
  });
  order.splice(order.indexOf(targetId) + (position === "after" ? 1 : 0), 0, draggedId);
  const documentIds = new Set(listed.map((d) => d.id));

  let next: Workspace = draggedDocument
    ? moveDocuments(workspace, [draggedId], folderId)
    : moveFolder(workspace, draggedId, folderId);
  next = {
    ...next,
    ui: { ...next.ui, sidebarItemOrder: order, documentOrder: order.filter((id) => documentIds.has(id)) },
  };
  return next;
}

// Tabs

export function closeOtherTabs(workspace: Workspace, keptId: string): Workspace {
  const closed = workspace.ui.openDocumentIds
    .filter((id) => id !== keptId)
    .reduce((current, id) => closeDocumentTab(current, id), workspace);
  const opened = openDocumentTab(closed, keptId);
  return { ...opened, ui: { ...opened.ui, ...SPECIAL_TABS_CLOSED } };
}

export function closeAllTabs(workspace: Workspace): Workspace {
  const closed = workspace.ui.openDocumentIds.reduce((current, id) => closeDocumentTab(current, id), workspace);
  return { ...closed, ui: { ...closed.ui, ...SPECIAL_TABS_CLOSED } };
}

export function openCookiesTab(workspace: Workspace): Workspace {
  return {
    ...workspace,
    ui: {
      ...workspace.ui,
      cookiesTabOpen: true,
      cookiesTabActive: true,
      settingsTabActive: false,
      variablesTabActive: false,
    },
  };
}

export function openSettingsTab(workspace: Workspace): Workspace {
  return {
    ...workspace,
    ui: {
      ...workspace.ui,
      settingsTabOpen: true,
      settingsTabActive: true,
      cookiesTabActive: false,
      variablesTabActive: false,
    },
  };
}

// Schema connections

export function toggleDefaultConnection(workspace: Workspace, id: string): Workspace {
  if (workspace.defaultGraphqlSchemaId === id) {
    const { defaultGraphqlSchemaId: _dropped, ...rest } = workspace;
    return rest;
  }
  return { ...workspace, defaultGraphqlSchemaId: id };
}

export function changeSchemaConnection(workspace: Workspace, id: string, patch: Partial<SchemaDocument>): Workspace {
  return mapDocument(workspace, id, (document) => {
    if (document.kind !== "schema") return document;
    const identityChanges =
      patch.endpoint !== undefined || "auth" in patch || "schemaSource" in patch || "introspectionHeaders" in patch;
    const stale = document.sdl !== "" && document.cacheIdentity === undefined && identityChanges;
    return { ...document, ...patch, ...(stale ? { cacheIdentity: "changed" } : {}) };
  });
}

/** Creates a saved connection from a GraphQL request and binds the request to it. */
export function createConnectionFromRequest(workspace: Workspace, documentId: string): Workspace {
  const source = workspace.documents.find((d) => d.id === documentId);
  if (!source || !isRequestDocument(source) || source.historical || source.kind !== "graphql") return workspace;
  const bound = schemaConnections(workspace).find((c) => c.id === source.request.graphql?.schemaId);
  const connection: SchemaDocument = { ...createSchemaConnectionDocument(source, bound?.auth), saved: true };
  const rebound = mapDocument(workspace, documentId, () => ({
    ...source,
    request: bindRequestToSchema(source.request, connection, true),
  }));
  return openDocumentTab({ ...rebound, documents: [...rebound.documents, connection] }, connection.id);
}

function activeGraphqlRequest(workspace: Workspace): RequestDocument | undefined {
  const active = workspace.documents.find((d) => d.id === workspace.ui.activeDocumentId);
  return active && isRequestDocument(active) && active.request.graphql ? active : undefined;
}

function schemaConnections(workspace: Workspace): SchemaDocument[] {
  return workspace.documents.filter((d): d is SchemaDocument => d.kind === "schema");
}

/**
 * Binds the active GraphQL request to a connection (its auth unchanged) and remembers the choice
 * for the next new request; an id that names no connection ("none") unbinds the request.
 */
export function setSchemaConnection(workspace: Workspace, connectionId: string): Workspace {
  const active = activeGraphqlRequest(workspace);
  if (!active) return workspace;
  const connections = schemaConnections(workspace);
  const chosen = connections.find((c) => c.id === connectionId);
  if (chosen) {
    const bound = mapDocument(workspace, active.id, () => ({
      ...active,
      request: bindRequestToSchema(active.request, chosen),
    }));
    return { ...bound, ui: { ...bound.ui, lastGraphqlSchemaId: chosen.id } };
  }
  const current = connections.find((c) => c.id === active.request.graphql?.schemaId);
  return mapDocument(workspace, active.id, () => ({
    ...active,
    request: unbindRequestFromSchema(active.request, current),
  }));
}

/**
 * Shows the schema of the active GraphQL request: its connection's tab, at the named type when
 * one is given; a request without a connection gets a new one made from it.
 */
export function openSchema(workspace: Workspace, typeName?: string): Workspace {
  const active = activeGraphqlRequest(workspace);
  if (!active || active.historical) return workspace;
  const connection = schemaConnections(workspace).find((c) => c.id === active.request.graphql?.schemaId);
  if (!connection) return createConnectionFromRequest(workspace, active.id);
  const opened = openDocumentTab(workspace, connection.id);
  if (typeName === undefined) return opened;
  return mapDocument(opened, connection.id, (document) =>
    document.kind === "schema"
      ? { ...document, ui: { ...document.ui, selectedType: typeName, selectedField: null } }
      : document,
  );
}

/** Auth edited in a view that shows shared profiles and connections side by side: either may own the id. */
export function changeSharedOrConnectionAuth(workspace: Workspace, id: string, auth: AuthRecord): Workspace {
  const profiles = workspace.requestConfig.auth;
  const owned = profiles.some((profile) => profile.id === id);
  const next: Workspace = owned
    ? {
        ...workspace,
        requestConfig: {
          ...workspace.requestConfig,
          auth: profiles.map((profile) => (profile.id === id ? { ...profile, value: auth } : profile)),
        },
      }
    : workspace;
  return mapDocument(next, id, (document) => (document.kind === "schema" ? { ...document, auth } : document));
}

export interface SchemaOperation {
  name: string;
  query: string;
  variables: string;
}

/** A new GraphQL request for an operation of the active schema connection, bound to it and opened. */
export function requestFromOperation(workspace: Workspace, operation: SchemaOperation): Workspace {
  const connection = workspace.documents.find((d) => d.id === workspace.ui.activeDocumentId);
  if (!connection || connection.kind !== "schema") return workspace;
  const fresh = createGraphqlDocument();
  const request = bindRequestToSchema(
    {
      ...fresh.request,
      graphql: { query: operation.query, variables: operation.variables, operationName: operation.name },
    },
    connection,
    true,
  );
  const document: RequestDocument = {
    ...fresh,
    name: operation.name || fresh.name,
    request,
    ui: { requestSection: "gql-query" },
  };
  return openDocumentTab({ ...workspace, documents: [...workspace.documents, document] }, document.id);
}
