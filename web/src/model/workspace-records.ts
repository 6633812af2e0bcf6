// The records of the in-memory workspace (its documents, variables, environments and layout), how
// new ones are made and what is asked of them. Plain values, changed only through pure functions.
import { createDefaultAuth, type AuthRecord } from "./auth-defaults";
import { carryGrantsToCopy } from "./typed-secrets";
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

export type Variable = VariableConfig & {
  value?: string;
  loaded?: boolean;
  /** Why the secret its file names was not read: the variable holds no value until one is entered. */
  refusedSecret?: string;
};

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
  /** Why the secret its file names was not read: the header holds no value until one is entered. */
  refusedSecret?: string;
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
  /**
   * Set when the document's file changed on disk while it had unsaved edits: the file's version
   * became the saved one and the edits stayed unsaved, until the user keeps them or takes the
   * file's version. `path` is the file, as the project folder names it; `replaced` names the
   * fields that changed both here and in the file, where the edits made here are kept over the
   * file's change.
   */
  changedOnDisk?: { path: string; replaced?: string[] };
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

/**
 * A copy of the record that another resource holds: the original's references and grants stay
 * behind, and a secret it copies may go only where the original's could.
 */
export function withoutSecretRefs(auth: AuthRecord): AuthRecord {
  carryGrantsToCopy(auth);
  const {
    secretRefs: _refs,
    secretBindings: _grants,
    setAsideSecrets: _aside,
    secretOwner: _owner,
    plainInFile: _plain,
    ...rest
  } = cloneWithFiles(auth);
  return rest;
}

export const CONNECTION_CREDENTIALS_NOTE =
  "The credentials were not copied from the request: enter them for this connection.";

/**
 * The record without the secrets it holds: a record made from another resource's starts with its
 * secret fields empty, as a new one's are, and says so in its form. A stored secret stays with
 * the resource it was saved for.
 */
function withoutCredentials(auth: AuthRecord): AuthRecord {
  const rest = withoutSecretRefs(auth);
  const held =
    (auth.type === "bearer" && auth.bearer.token !== "") ||
    (auth.type === "basic" && auth.basic.password !== "") ||
    (auth.type === "api-key" && auth.apiKey.value !== "") ||
    (auth.type === "oauth2" && auth.oauth2.clientSecret !== "");
  return {
    ...rest,
    bearer: { ...rest.bearer, token: "" },
    basic: { ...rest.basic, password: "" },
    apiKey: { ...rest.apiKey, value: "" },
    oauth2: { ...rest.oauth2, clientSecret: "", token: null },
    ...(held ? { secretNote: CONNECTION_CREDENTIALS_NOTE } : {}),
  };
}

/**
 * The authentication a connection made from a request starts with. A request that inherits from
 * its schema connection gives what it inherits today (`inherited`, the auth of the connection it
 * is bound to), else the workspace's: a connection never inherits from a schema connection, which
 * would be itself. Its credentials and an obtained token stay with the resource they were saved
 * for: the connection's secret fields start empty.
 */
function connectionAuthOf(request: RequestDocument, inherited: AuthRecord | undefined): AuthRecord {
  const own = request.request.auth;
  const fromSchema = (auth: AuthRecord) => auth.type === "inherit" && auth.inherit.source === "schema";
  if (!fromSchema(own)) return withoutCredentials(own);
  if (inherited && !fromSchema(inherited)) return withoutCredentials(inherited);
  return { ...withoutCredentials(own), inherit: { source: "workspace" } };
}

export function createSchemaConnectionDocument(request?: RequestDocument, inheritedAuth?: AuthRecord): SchemaDocument {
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
    auth: request ? connectionAuthOf(request, inheritedAuth) : createDefaultAuth(),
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
  // A request not edited since it was read or saved is its saved form itself.
  if (document.saved)
    return document.request !== document.savedRequest && jsonText(document.request) !== jsonText(document.savedRequest);
  return hasDocumentContent(document);
}

const FILE_CLASS: typeof File | undefined = typeof File === "undefined" ? undefined : File;

/**
 * A deep copy of plain data in which files stay the same objects. A load copies every document
 * it assembles: the walk makes no list of entries per object and asks for the file class once.
 */
export function cloneWithFiles<T>(value: T): T {
  if (typeof value !== "object" || value === null) return value;
  if (Array.isArray(value)) {
    const copy: unknown[] = new Array(value.length);
    for (let index = 0; index < value.length; index += 1) copy[index] = cloneWithFiles(value[index]);
    return copy as T;
  }
  if (FILE_CLASS !== undefined && value instanceof FILE_CLASS) return value;
  const source = value as Record<string, unknown>;
  const result: Record<string, unknown> = {};
  for (const key of Object.keys(source)) result[key] = cloneWithFiles(source[key]);
  return result as T;
}
