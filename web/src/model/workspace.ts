// The in-memory workspace: plain values changed only through the pure functions below.
import { createDefaultAuth, normalizeAuth, type AuthRecord } from "./auth-defaults";
import {
  createEmptyBody,
  createRequestWorkspaceOptions,
  DEFAULT_TRANSPORT_SETTINGS,
  type RequestBody,
  type RequestWorkspaceOptions,
  type TransportSettings,
} from "./request-defaults";
import type { AuthProfile, SharedHeader } from "./request-defaults";

export type { AuthProfile, SharedHeader };
import type { Resource, SchemaSource, VariableConfig } from "./schema";

export type Variable = VariableConfig & { value?: string; loaded?: boolean };

export interface Environment {
  id: string;
  name: string;
  description?: string;
  folderId?: string;
  variables: Variable[];
}

export interface ParamRow {
  id: string;
  key: string;
  value: string;
  enabled: boolean;
  readOnly?: boolean;
}
export interface HeaderRow {
  id: string;
  name: string;
  value: string;
  enabled: boolean;
  readOnly?: boolean;
  secret?: boolean;
}

export interface Request {
  documentation: string;
  method: string;
  url: string;
  params: ParamRow[];
  pathParams: ParamRow[];
  headers: HeaderRow[];
  body: RequestBody;
  auth: AuthRecord;
  useCookieJar: boolean;
  workspace: RequestWorkspaceOptions;
  settings?: Partial<TransportSettings>;
  tracing?: { enabled: boolean; integrationId?: string };
  tracePropagation?: string;
  environmentId?: string;
  graphql?: { query: string; variables: string; operationName: string; schemaId?: string };
}

interface DocumentBase {
  id: string;
  name: string;
  saved: boolean;
  createdAt: string;
  updatedAt: string;
  description?: string;
  folderId?: string;
}

export interface RequestDocument extends DocumentBase {
  kind: "http" | "graphql";
  request: Request;
  savedRequest: Request | null;
  lastResponse: unknown;
  sentAt: string | null;
  ui: { requestSection: string };
  origin?: { type: "openapi"; schemaId: string; operationPath: string; operationId?: string };
  historical?: { documentId: string; inPlace: boolean };
}

export interface SchemaDocument extends DocumentBase {
  kind: "schema";
  connectionVersion: number;
  sourceRequestId: string;
  auth: AuthRecord;
  introspectionHeaders: HeaderRow[];
  endpoint: string;
  sdl: string;
  source: null | "file" | "introspection";
  sourceLabel: string;
  loadedAt: string | null;
  pinned: boolean;
  schemaSource?: SchemaSource;
  cacheIdentity?: string;
  /** While or after a fetch of the schema; absent otherwise. Never part of the project. */
  fetchStatus?: "loading" | "error";
  fetchError?: string;
  ui: { selectedType: string | null; selectedField: string | null; sourcePaneOpen: boolean };
}

export interface ExtensionDocument extends DocumentBase {
  kind: "extension";
  extensionType: string;
  configVersion: number;
  config: Record<string, unknown>;
  savedConfigVersion: number | null;
  savedConfig: Record<string, unknown> | null;
  ui: Record<string, never>;
}

export type WorkspaceDocument = RequestDocument | SchemaDocument | ExtensionDocument;

export interface WorkspaceUi {
  openDocumentIds: string[];
  activeDocumentId: string | null;
  previewDocumentId: string | null;
  cookiesTabOpen: boolean;
  cookiesTabActive: boolean;
  settingsTabOpen: boolean;
  settingsTabActive: boolean;
  variablesTabOpen: boolean;
  variablesTabActive: boolean;
  sidebarOpen: boolean;
  sidebarWidth: number;
  sidebarActivity: "documents" | "history";
  sidebarItemOrder: string[];
  documentOrder: string[];
  view: "canvas" | "horizontal" | "vertical";
  lastRequestKind: "http" | "graphql";
  splitRatios: { horizontal: number; vertical: number };
  lastGraphqlSchemaId?: string;
}

export interface Workspace {
  schemaVersion: 1;
  id: string;
  name: string;
  description: string;
  documents: WorkspaceDocument[];
  variables: Variable[];
  environments: Environment[];
  cookies: Array<{ id: string } & Record<string, unknown>>;
  activeEnvironmentId: string | null;
  requestConfig: { headers: SharedHeader[]; auth: AuthProfile[]; tracePropagation?: string };
  dynamicVariableCache: Record<string, Record<string, unknown>>;
  defaultGraphqlSchemaId?: string;
  extraResources?: Resource[];
  ui: WorkspaceUi;
}

/** A stored workspace that could not be opened; the others load without it. */
export interface UnavailableWorkspace {
  id: string;
  /** The name its manifest gives, else its id. */
  name: string;
  /** The sentence that says why it could not be opened. */
  message: string;
  /** The project file the sentence is about, when it is about one. */
  path?: string;
}

/**
 * A stored record the load could not read. It stays stored exactly as it was, is left out of
 * the model, and is not written over until the user resets it.
 */
export interface SetAsideRecord {
  /** The workspace it belongs to; "__global__" for the records of no workspace. */
  workspaceId: string;
  table: string;
  id: string;
  /** What it holds, in the user's words ("Global variables", "Open tabs and layout of “Team”"). */
  label: string;
  /** The sentence that says why it could not be read. */
  message: string;
}

/** Something a load passed over in a workspace's folder, with the sentence that says what. */
export interface LoadWarning {
  workspaceId: string;
  message: string;
}

export interface WorkspaceStore {
  activeWorkspaceId: string;
  workspaces: Workspace[];
  globalVariables: Variable[];
  /** Stored workspaces that failed to open; each can be reloaded or deleted on its own. */
  unavailableWorkspaces?: UnavailableWorkspace[];
  /** Stored records set aside at load; each can be reset on its own. */
  setAsideRecords?: SetAsideRecord[];
  /** What the load passed over in project folders. */
  loadWarnings?: LoadWarning[];
}

const now = () => new Date().toISOString();

export function createRequest(): Request {
  return {
    documentation: "",
    method: "GET",
    url: "",
    params: [{ id: "param-1", key: "", value: "", enabled: false }],
    pathParams: [],
    headers: [{ id: "header-1", name: "", value: "", enabled: false }],
    body: createEmptyBody(),
    auth: createDefaultAuth(),
    useCookieJar: true,
    workspace: createRequestWorkspaceOptions(),
  };
}

export function createHttpDocument(): RequestDocument {
  const at = now();
  return {
    id: crypto.randomUUID(),
    kind: "http",
    name: "Untitled Request",
    saved: false,
    createdAt: at,
    updatedAt: at,
    request: createRequest(),
    savedRequest: null,
    lastResponse: null,
    sentAt: null,
    ui: { requestSection: "query" },
  };
}

export function createGraphqlDocument(): RequestDocument {
  const document = createHttpDocument();
  return {
    ...document,
    kind: "graphql",
    name: "Untitled GraphQL",
    request: { ...document.request, method: "POST", graphql: { query: "", variables: "", operationName: "" } },
    ui: { requestSection: "gql-query" },
  };
}

function withoutSecretRefs(auth: AuthRecord): AuthRecord {
  const { secretRefs: _refs, ...rest } = cloneWithFiles(auth);
  return rest;
}

export function createSchemaConnectionDocument(request?: RequestDocument): SchemaDocument {
  const at = now();
  return {
    id: crypto.randomUUID(),
    kind: "schema",
    name: request ? `${documentTitle(request)} schema` : "Untitled GraphQL schema",
    saved: false,
    createdAt: at,
    updatedAt: at,
    connectionVersion: 1,
    sourceRequestId: "",
    auth: request ? withoutSecretRefs(request.request.auth) : createDefaultAuth(),
    introspectionHeaders: request ? cloneWithFiles(request.request.headers) : [],
    endpoint: request?.request.url ?? "",
    sdl: "",
    source: null,
    sourceLabel: "",
    loadedAt: null,
    pinned: true,
    ui: { selectedType: null, selectedField: null, sourcePaneOpen: true },
  };
}

export function createExtensionDocument(
  type: string,
  name: string,
  configVersion: number,
  config: Record<string, unknown>,
  folderId?: string,
): ExtensionDocument {
  const at = now();
  return {
    id: crypto.randomUUID(),
    kind: "extension",
    name,
    saved: false,
    createdAt: at,
    updatedAt: at,
    extensionType: type,
    configVersion,
    config,
    savedConfigVersion: null,
    savedConfig: null,
    ui: {},
    ...(folderId ? { folderId } : {}),
  };
}

export function createWorkspaceUi(openDocumentIds: string[] = []): WorkspaceUi {
  return {
    openDocumentIds,
    activeDocumentId: openDocumentIds[0] ?? null,
    previewDocumentId: null,
    cookiesTabOpen: false,
    cookiesTabActive: false,
    settingsTabOpen: false,
    settingsTabActive: false,
    variablesTabOpen: false,
    variablesTabActive: false,
    sidebarOpen: true,
    sidebarWidth: 15,
    sidebarActivity: "documents",
    sidebarItemOrder: [],
    documentOrder: [],
    view: "canvas",
    lastRequestKind: "http",
    splitRatios: { horizontal: 50, vertical: 50 },
  };
}

export function createWorkspace(name = "Personal", id: string = crypto.randomUUID()): Workspace {
  const document = createHttpDocument();
  return {
    schemaVersion: 1,
    id,
    name,
    description: "",
    documents: [document],
    variables: [],
    environments: [],
    cookies: [],
    activeEnvironmentId: null,
    requestConfig: { headers: [], auth: [] },
    dynamicVariableCache: {},
    ui: createWorkspaceUi([document.id]),
  };
}

// Queries

export function isRequestDocument(document: WorkspaceDocument): document is RequestDocument {
  return document.kind === "http" || document.kind === "graphql";
}

export function isExtensionDocument(document: WorkspaceDocument): document is ExtensionDocument {
  return document.kind === "extension";
}

export function documentBadge(document: WorkspaceDocument): { label: string; className: string } {
  if (document.kind === "schema") return { label: "SDL", className: "text-pink-500" };
  if (document.kind === "extension") return { label: "EXT", className: "text-content-secondary" };
  if (document.kind === "graphql") return { label: "GQL", className: "text-pink-500" };
  return { label: document.request.method, className: "text-content-secondary" };
}

export function documentGroup(document: WorkspaceDocument): string {
  if (!document.saved) return "Drafts";
  return document.kind === "schema" ? "Schema Connections" : "Documents";
}

const DEFAULT_NAMES: Record<string, string> = { http: "Untitled Request", graphql: "Untitled GraphQL" };

export function documentTitle(document: WorkspaceDocument): string {
  if (!isRequestDocument(document)) return document.name;
  const url = document.request.url.trim();
  if (document.saved || url === "" || document.name !== DEFAULT_NAMES[document.kind]) return document.name;
  try {
    const parsed = new URL(url);
    let rest = `${parsed.pathname}${parsed.search}${parsed.hash}`;
    let title = `${parsed.host}${rest}`;
    if (title.endsWith("/")) title = title.slice(0, -1);
    rest = title;
    return rest || parsed.host;
  } catch {
    let title = url.replace(/^https?:\/\//i, "");
    if (title.endsWith("/")) title = title.slice(0, -1);
    return title || document.name;
  }
}

function fileAware(_key: string, value: unknown): unknown {
  if (typeof File !== "undefined" && value instanceof File) {
    return { name: value.name, size: value.size, type: value.type, lastModified: value.lastModified };
  }
  return value;
}

function jsonText(value: unknown): string {
  return JSON.stringify(value, fileAware);
}

export function hasDocumentContent(document: WorkspaceDocument): boolean {
  if (document.kind === "extension") return true;
  if (document.kind === "schema") {
    return document.sdl !== "" || (document.sourceRequestId === "" && document.endpoint.trim() !== "");
  }
  const r = document.request;
  const settings = r.settings ?? {};
  return (
    !r.useCookieJar ||
    Object.entries(settings).some(
      ([key, value]) => value !== DEFAULT_TRANSPORT_SETTINGS[key as keyof TransportSettings],
    ) ||
    (r.graphql !== undefined &&
      (r.graphql.query.trim() !== "" || r.graphql.variables.trim() !== "" || r.graphql.operationName.trim() !== "")) ||
    r.url.trim() !== "" ||
    r.params.some((p) => p.key !== "" || p.value !== "") ||
    r.headers.some((h) => h.name !== "" || h.value !== "") ||
    r.body.type !== "none" ||
    (r.auth.type !== "none" && r.auth.type !== "inherit") ||
    r.documentation.trim() !== "" ||
    document.sentAt !== null
  );
}

export function isDocumentDirty(document: WorkspaceDocument): boolean {
  if (document.kind === "extension") {
    return (
      !document.saved ||
      document.configVersion !== document.savedConfigVersion ||
      jsonText(document.config) !== jsonText(document.savedConfig)
    );
  }
  if (document.kind === "schema" || document.historical) return false;
  if (document.saved) return jsonText(document.request) !== jsonText(document.savedRequest);
  return hasDocumentContent(document);
}

export function defaultSchemaConnection(workspace: Workspace): SchemaDocument | undefined {
  const schemas = workspace.documents.filter((d): d is SchemaDocument => d.kind === "schema");
  return (
    schemas.find((s) => s.id === workspace.defaultGraphqlSchemaId) ??
    schemas.find((s) => s.id === workspace.ui.lastGraphqlSchemaId)
  );
}

export function variablesInScope(
  workspace: Workspace,
  globalVariables: Variable[],
  environmentId: string | null = workspace.activeEnvironmentId,
): Variable[] {
  const environment = workspace.environments.find((e) => e.id === environmentId);
  const result: Variable[] = globalVariables.filter((v) => v.name.trim() !== "");
  const merged = new Map<string, Variable>();
  const order: string[] = [];
  for (const variable of [...workspace.variables, ...(environment?.variables ?? [])]) {
    const name = variable.name.trim();
    const earlier = merged.get(name);
    if (earlier === undefined) order.push(name);
    if (earlier === undefined || variable.enabled || !earlier.enabled) merged.set(name, variable);
  }
  return [...result, ...order.map((name) => merged.get(name)!)];
}

export function effectiveVariables(
  workspace: Workspace,
  globalVariables: Variable[],
  environmentId: string | null = workspace.activeEnvironmentId,
): Map<string, Variable> {
  const result = new Map<string, Variable>();
  for (const variable of variablesInScope(workspace, globalVariables, environmentId)) {
    if (variable.enabled) result.set(variable.name.trim(), variable);
  }
  return result;
}

export function effectiveVariableValues(
  workspace: Workspace,
  globalVariables: Variable[],
  environmentId: string | null = workspace.activeEnvironmentId,
): Record<string, string> {
  const values: Record<string, string> = {};
  for (const [name, variable] of effectiveVariables(workspace, globalVariables, environmentId)) {
    if (variable.kind === "static") values[name] = variable.value ?? "";
  }
  return values;
}

// Reducers

function findDocument(workspace: Workspace, id: string): WorkspaceDocument | undefined {
  return workspace.documents.find((d) => d.id === id);
}

function setUi(workspace: Workspace, ui: Partial<WorkspaceUi>): Workspace {
  return { ...workspace, ui: { ...workspace.ui, ...ui } };
}

function clearSpecialActive(): Partial<WorkspaceUi> {
  return { cookiesTabActive: false, settingsTabActive: false, variablesTabActive: false };
}

export function openDocumentTab(workspace: Workspace, id: string): Workspace {
  const document = findDocument(workspace, id);
  if (!document) return workspace;
  const open = workspace.ui.openDocumentIds.includes(id)
    ? workspace.ui.openDocumentIds
    : [...workspace.ui.openDocumentIds, id];
  const ui: Partial<WorkspaceUi> = { openDocumentIds: open, activeDocumentId: id, ...clearSpecialActive() };
  if (document.kind === "schema") ui.lastGraphqlSchemaId = id;
  if (isRequestDocument(document)) {
    ui.lastRequestKind = document.kind;
    if (document.request.graphql?.schemaId) ui.lastGraphqlSchemaId = document.request.graphql.schemaId;
  }
  return setUi(workspace, ui);
}

export function previewDocumentTab(workspace: Workspace, id: string): Workspace {
  const document = findDocument(workspace, id);
  if (!document) return workspace;
  if (workspace.ui.openDocumentIds.includes(id) || !document.saved || isDocumentDirty(document)) {
    return openDocumentTab(workspace, id);
  }
  const preview = workspace.ui.previewDocumentId ? findDocument(workspace, workspace.ui.previewDocumentId) : undefined;
  const open = [...workspace.ui.openDocumentIds];
  const index = preview ? open.indexOf(preview.id) : -1;
  if (preview && preview.saved && !isDocumentDirty(preview) && index >= 0) open[index] = id;
  else open.push(id);
  const ui: Partial<WorkspaceUi> = {
    openDocumentIds: open,
    activeDocumentId: id,
    previewDocumentId: id,
    ...clearSpecialActive(),
  };
  if (isRequestDocument(document)) ui.lastRequestKind = document.kind;
  return setUi(workspace, ui);
}

export function pinDocumentTab(workspace: Workspace, id: string): Workspace {
  if (!findDocument(workspace, id)) return workspace;
  return workspace.ui.previewDocumentId === id ? setUi(workspace, { previewDocumentId: null }) : workspace;
}

export function reorderDocumentTabs(workspace: Workspace, moved: string, target: string): Workspace {
  const open = workspace.ui.openDocumentIds;
  const targetIndex = open.indexOf(target);
  if (moved === target || !open.includes(moved) || targetIndex < 0) return workspace;
  const next = open.filter((id) => id !== moved);
  next.splice(targetIndex, 0, moved);
  return setUi(workspace, {
    openDocumentIds: next,
    ...(workspace.ui.previewDocumentId === moved ? { previewDocumentId: null } : {}),
  });
}

export function ensureActiveTab(workspace: Workspace): Workspace {
  const ui = workspace.ui;
  if (
    (ui.cookiesTabOpen && ui.cookiesTabActive) ||
    (ui.variablesTabOpen && ui.variablesTabActive) ||
    (ui.settingsTabOpen && ui.settingsTabActive) ||
    (ui.activeDocumentId !== null && ui.openDocumentIds.includes(ui.activeDocumentId))
  ) {
    return workspace;
  }
  if (ui.openDocumentIds.length > 0) return setUi(workspace, { activeDocumentId: ui.openDocumentIds[0]! });
  if (ui.cookiesTabOpen) return setUi(workspace, { activeDocumentId: null, cookiesTabActive: true });
  if (ui.variablesTabOpen) return setUi(workspace, { activeDocumentId: null, variablesTabActive: true });
  if (ui.settingsTabOpen) return setUi(workspace, { activeDocumentId: null, settingsTabActive: true });
  return setUi(workspace, { activeDocumentId: null });
}

export function closeWorkspaceTab(workspace: Workspace, name: "cookies" | "settings" | "variables"): Workspace {
  return ensureActiveTab(setUi(workspace, { [`${name}TabOpen`]: false, [`${name}TabActive`]: false }));
}

function revertedDocument(document: WorkspaceDocument): WorkspaceDocument {
  if (isRequestDocument(document) && document.savedRequest) {
    return { ...document, request: cloneWithFiles(document.savedRequest) };
  }
  if (document.kind === "extension" && document.savedConfig) {
    return {
      ...document,
      config: cloneWithFiles(document.savedConfig),
      configVersion: document.savedConfigVersion ?? document.configVersion,
    };
  }
  return document;
}

export function closeDocumentTab(workspace: Workspace, id: string, keepDocument = false): Workspace {
  const document = findDocument(workspace, id);
  if (!document) return workspace;
  const open = workspace.ui.openDocumentIds;
  const index = open.indexOf(id);
  const remaining = open.filter((item) => item !== id);
  let documents = workspace.documents;
  if (!keepDocument) {
    const historical = isRequestDocument(document) && document.historical !== undefined;
    if (historical || (!document.saved && !hasDocumentContent(document))) {
      documents = documents.filter((d) => d.id !== id);
    } else if (document.saved) {
      documents = documents.map((d) => (d.id === id ? revertedDocument(d) : d));
    }
  }
  let activeDocumentId = workspace.ui.activeDocumentId;
  if (activeDocumentId === id) {
    activeDocumentId = remaining[Math.min(Math.max(index, 0), remaining.length - 1)] ?? null;
  }
  return ensureActiveTab({
    ...workspace,
    documents,
    ui: {
      ...workspace.ui,
      openDocumentIds: remaining,
      activeDocumentId,
      previewDocumentId: workspace.ui.previewDocumentId === id ? null : workspace.ui.previewDocumentId,
    },
  });
}

export function cloneWithFiles<T>(value: T): T {
  if (typeof File !== "undefined" && value instanceof File) return value;
  if (Array.isArray(value)) return value.map(cloneWithFiles) as T;
  if (typeof value === "object" && value !== null) {
    const result: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) result[key] = cloneWithFiles(item);
    return result as T;
  }
  return value;
}

export function copyDocument(workspace: Workspace, id: string): Workspace {
  const source = findDocument(workspace, id);
  if (!source) return workspace;
  const name = `${documentTitle(source)} copy`;
  const extras = {
    ...(source.description ? { description: source.description } : {}),
    ...(source.folderId ? { folderId: source.folderId } : {}),
  };
  let copy: WorkspaceDocument;
  if (source.kind === "extension") {
    copy = {
      ...createExtensionDocument(source.extensionType, name, source.configVersion, cloneWithFiles(source.config)),
      ...extras,
    };
  } else if (source.kind === "schema") {
    const fresh = createSchemaConnectionDocument();
    copy = {
      ...fresh,
      ...extras,
      name,
      saved: true,
      endpoint: source.endpoint,
      sdl: source.sdl,
      source: source.source,
      sourceLabel: source.sourceLabel,
      loadedAt: source.loadedAt,
      pinned: source.pinned,
      ui: { ...source.ui },
      introspectionHeaders: cloneWithFiles(source.introspectionHeaders),
      auth: withoutSecretRefs(source.auth),
      ...(source.schemaSource ? { schemaSource: cloneWithFiles(source.schemaSource) } : {}),
      ...(source.cacheIdentity ? { cacheIdentity: source.cacheIdentity } : {}),
    };
  } else {
    const fresh = source.kind === "graphql" ? createGraphqlDocument() : createHttpDocument();
    const request = cloneWithFiles(source.request);
    delete request.auth.secretRefs;
    request.auth.oauth2 = { ...request.auth.oauth2, token: null };
    copy = { ...fresh, ...extras, name, request };
  }
  return openDocumentTab({ ...workspace, documents: [...workspace.documents, copy] }, copy.id);
}

export function removeDocument(workspace: Workspace, id: string): Workspace {
  const document = findDocument(workspace, id);
  if (!document) return workspace;
  let next = closeDocumentTab(workspace, id, true);
  let documents = next.documents.filter((d) => d.id !== id);
  if (document.kind === "schema") {
    documents = documents.map((d) => {
      if (!isRequestDocument(d) || d.historical || d.kind !== "graphql") return d;
      const unbind = (r: Request | null) =>
        r && r.graphql?.schemaId === id ? unbindRequestFromSchema(r, document) : r;
      return { ...d, request: unbind(d.request)!, savedRequest: unbind(d.savedRequest) };
    });
  }
  next = { ...next, documents };
  if (document.kind === "schema") {
    if (next.defaultGraphqlSchemaId === id) {
      const { defaultGraphqlSchemaId: _dropped, ...rest } = next;
      next = rest;
    }
    if (next.ui.lastGraphqlSchemaId === id) {
      const { lastGraphqlSchemaId: _dropped, ...ui } = next.ui;
      next = { ...next, ui };
    }
  }
  return next;
}

export function revertDocument(workspace: Workspace, id: string): Workspace {
  const document = findDocument(workspace, id);
  if (!document) return workspace;
  if (!document.saved) return removeDocument(workspace, id);
  return { ...workspace, documents: workspace.documents.map((d) => (d.id === id ? revertedDocument(d) : d)) };
}

export function discardDrafts(workspace: Workspace): Workspace {
  return workspace.documents
    .filter((d) => !d.saved && hasDocumentContent(d))
    .reduce((current, d) => revertDocument(current, d.id), workspace);
}

export function toggleSidebarPanel(workspace: Workspace): Workspace {
  return setUi(workspace, { sidebarOpen: !workspace.ui.sidebarOpen });
}

export function selectSidebarActivity(workspace: Workspace, activity: WorkspaceUi["sidebarActivity"]): Workspace {
  if (workspace.ui.sidebarActivity === activity && workspace.ui.sidebarOpen) {
    return setUi(workspace, { sidebarOpen: false });
  }
  return setUi(workspace, { sidebarActivity: activity, sidebarOpen: true });
}

export function bindRequestToSchema(request: Request, schema: SchemaDocument, inheritAuth = false): Request {
  if (!request.graphql) return request;
  return {
    ...request,
    url: schema.endpoint,
    graphql: { ...request.graphql, schemaId: schema.id },
    ...(inheritAuth
      ? { auth: { ...request.auth, type: "inherit", inherit: { ...request.auth.inherit, source: "schema" } } }
      : {}),
  };
}

export function unbindRequestFromSchema(request: Request, schema?: SchemaDocument): Request {
  if (!request.graphql) return request;
  const { schemaId: _dropped, ...graphql } = request.graphql;
  const inherited = request.auth.type === "inherit" && request.auth.inherit.source === "schema";
  return {
    ...request,
    ...(schema ? { url: schema.endpoint } : {}),
    graphql,
    ...(inherited ? { auth: schema ? withoutSecretRefs(schema.auth) : createDefaultAuth() } : {}),
  };
}

export function upgradeSchemaConnections(workspace: Workspace): Workspace {
  const requests = new Map(workspace.documents.filter(isRequestDocument).map((d) => [d.id, d]));
  const oldSchemas = new Map<string, SchemaDocument>();
  let documents = workspace.documents.map((d) => {
    if (d.kind !== "schema" || d.connectionVersion === 1) return d;
    oldSchemas.set(d.id, d);
    const source = requests.get(d.sourceRequestId);
    return {
      ...d,
      connectionVersion: 1,
      sourceRequestId: "",
      endpoint: source?.request.url || d.endpoint || (d.source === "introspection" ? d.sourceLabel : "") || "",
      auth: withoutSecretRefs(normalizeAuth(source?.request.auth ?? d.auth)),
      introspectionHeaders: cloneWithFiles(source?.request.headers ?? d.introspectionHeaders ?? []),
    } satisfies SchemaDocument;
  });
  const schemaIds = new Set(documents.filter((d) => d.kind === "schema").map((d) => d.id));
  const point = (requestId: string, request: Request | null): Request | null => {
    if (!request?.graphql) return request;
    const old = [...oldSchemas.values()].find((s) => s.sourceRequestId === requestId);
    const schemaId = request.graphql.schemaId ?? old?.id;
    if (schemaId === undefined) return request;
    const former = oldSchemas.get(schemaId);
    if (!schemaIds.has(schemaId) || (former && request.url !== "" && former.endpoint !== request.url)) {
      return unbindRequestFromSchema(request);
    }
    return { ...request, graphql: { ...request.graphql, schemaId } };
  };
  documents = documents.map((d) =>
    d.kind === "graphql" ? { ...d, request: point(d.id, d.request)!, savedRequest: point(d.id, d.savedRequest) } : d,
  );
  let next: Workspace = { ...workspace, documents };
  if (next.defaultGraphqlSchemaId !== undefined && !schemaIds.has(next.defaultGraphqlSchemaId)) {
    const { defaultGraphqlSchemaId: _dropped, ...rest } = next;
    next = rest;
  }
  if (next.ui.lastGraphqlSchemaId !== undefined && !schemaIds.has(next.ui.lastGraphqlSchemaId)) {
    const { lastGraphqlSchemaId: _dropped, ...ui } = next.ui;
    next = { ...next, ui };
  }
  return next;
}
