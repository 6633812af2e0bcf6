// The checks and repairs every loaded workspace passes, whatever it was loaded from.
import { AUTH_TYPE_OPTIONS, normalizeAuth } from "@/model/auth-defaults";
import {
  BODY_TYPE_OPTIONS,
  GRAPHQL_REQUEST_SECTIONS,
  REQUEST_SECTIONS,
  sanitizeTransportSettings,
} from "@/model/request-defaults";
import { isObject, isText } from "@/lib/guards";
import {
  cloneWithFiles,
  ensureActiveTab,
  isDocumentDirty,
  upgradeSchemaConnections,
  type Request,
  type Workspace,
  type WorkspaceDocument,
} from "@/model/workspace";
import { IDENTIFIER_SCHEMA, PROVIDER_ID_SCHEMA, VARIABLE_SCHEMA } from "@/model/schema";

type Plain = Record<string, unknown>;

const DAMAGED = "Unsupported or damaged workspace file. The original file has not been changed.";
export const UNSUPPORTED_DOCUMENT =
  "This workspace contains an unsupported document. Open it with a compatible version of Yorl.";
export const MISSING_SHARED_AUTH = "A request inherits from a missing or incompatible shared authentication profile.";
const BAD_CONFIG = "Invalid workspace request configuration. The original file has not been changed.";
const BAD_DATA = "Invalid document or environment data. The original file has not been changed.";
const SCOPES = ["all", "http", "graphql"];
const AUTH_TYPES = AUTH_TYPE_OPTIONS.map((o) => o.value as string);
const BODY_TYPES = BODY_TYPE_OPTIONS.map((o) => o.value as string);

function fail(message: string): never {
  throw new Error(message);
}

function validVariable(value: unknown): boolean {
  if (!isObject(value)) return false;
  const { value: inner, loaded: _loaded, refusedSecret, ...rest } = value;
  if (rest.kind === "static" && inner !== undefined && !isText(inner)) return false;
  if (refusedSecret !== undefined && !isText(refusedSecret)) return false;
  const parsed = VARIABLE_SCHEMA.safeParse(rest);
  if (!parsed.success) return false;
  if (parsed.data.kind === "static" && !parsed.data.sensitive && !isText(inner)) return false;
  if (parsed.data.kind === "external-secret" && !parsed.data.sensitive) return false;
  return true;
}

function normalizeRequest(value: Plain): Request {
  const workspace = isObject(value.workspace) ? value.workspace : {};
  const overrides = isObject(workspace.headerOverrides) ? workspace.headerOverrides : {};
  const settings = sanitizeTransportSettings(value.settings);
  const pathParams = Array.isArray(value.pathParams)
    ? value.pathParams.filter(
        (r) => isObject(r) && isText(r.id) && isText(r.key) && isText(r.value) && typeof r.enabled === "boolean",
      )
    : [];
  const result: Plain = {
    ...value,
    documentation: isText(value.documentation) ? value.documentation : "",
    pathParams,
    auth: normalizeAuth(value.auth),
    workspace: {
      headersEnabled: workspace.headersEnabled !== false,
      authEnabled: workspace.authEnabled !== false,
      headerOverrides: Object.fromEntries(Object.entries(overrides).filter(([, v]) => typeof v === "boolean")),
    },
  };
  if (settings) result.settings = settings;
  else delete result.settings;
  return result as unknown as Request;
}

function validRequest(request: Plain, kind: string): boolean {
  const auth = request.auth as Plain;
  const body = request.body as Plain | undefined;
  if (!isText(request.url) || !isText(request.method) || !/^[A-Z][A-Z0-9_-]*$/.test(request.method)) return false;
  if (!Array.isArray(request.params) || !Array.isArray(request.headers)) return false;
  if (!isObject(body) || !BODY_TYPES.includes(body.type as string)) return false;
  if (!AUTH_TYPES.includes(auth.type as string)) return false;
  if (typeof request.useCookieJar !== "boolean") return false;
  const graphql = request.graphql;
  if (kind === "graphql") {
    return isObject(graphql) && isText(graphql.query) && isText(graphql.variables) && isText(graphql.operationName);
  }
  return graphql === undefined;
}

/** The workspace with its documents and its profiles as new objects, the only ones repaired in place. */
function shallowCopy(input: Plain): Plain {
  const copy: Plain = { ...input };
  if (Array.isArray(input.documents))
    copy.documents = (input.documents as unknown[]).map((d) => (isObject(d) ? { ...d } : d));
  const config = input.requestConfig;
  if (isObject(config)) {
    copy.requestConfig = {
      ...config,
      ...(Array.isArray(config.auth)
        ? { auth: (config.auth as unknown[]).map((p) => (isObject(p) ? { ...p } : p)) }
        : {}),
    };
  }
  return copy;
}

function unique(values: string[]): boolean {
  return new Set(values).size === values.length;
}

function uniqueTrimmed(values: string[]): boolean {
  return unique(values.map((v) => v.trim()).filter((v) => v !== ""));
}

const clamp = (value: unknown, min: number, max: number, fallback: number) =>
  typeof value === "number" && Number.isFinite(value) && value !== 0 ? Math.min(max, Math.max(min, value)) : fallback;

/**
 * The workspace checked and repaired. An `owned` input is one its caller built: its own objects
 * and the documents and profiles in them are copied one level deep before they are repaired,
 * since what they hold may be shared with stored records, instead of the whole workspace deep.
 * A load's deep copy held every document twice at the moment the load holds the most.
 */
export function normalizeWorkspace(input: unknown, { owned = false }: { owned?: boolean } = {}): Workspace {
  // 1. The frame of a workspace.
  if (
    !isObject(input) ||
    input.schemaVersion !== 1 ||
    !IDENTIFIER_SCHEMA.safeParse(input.id).success ||
    !isText(input.name) ||
    !Array.isArray(input.documents) ||
    !Array.isArray(input.environments) ||
    !isObject(input.ui) ||
    !Array.isArray(input.ui.openDocumentIds)
  ) {
    fail(DAMAGED);
  }
  // A request whose saved form is the same object as its editor (as a load assembles it) stays one
  // object: the copy below would make two of every request the workspace holds.
  const sharedSaved = new Set(
    input.documents.flatMap((d, index) =>
      isObject(d) && isObject(d.request) && d.savedRequest === d.request ? [index] : [],
    ),
  );
  const source = (owned ? shallowCopy(input) : cloneWithFiles(input)) as Plain & {
    documents: unknown[];
    environments: unknown[];
    ui: Plain;
  };
  // 2. Known document kinds.
  for (const document of source.documents) {
    if (
      !isObject(document) ||
      !isObject(document.ui) ||
      !["http", "graphql", "schema", "extension"].includes(document.kind as string)
    ) {
      fail(UNSUPPORTED_DOCUMENT);
    }
  }
  const documents = source.documents as Plain[];
  // 3. Shared request configuration, with the older single shared auth made a profile.
  let config = isObject(source.requestConfig) ? source.requestConfig : { headers: [], auth: [] };
  if (isObject(config.auth)) {
    const old = config.auth;
    const auth = normalizeAuth(old.value ?? old);
    config = {
      ...config,
      auth:
        auth.type === "none"
          ? []
          : [
              {
                id: "legacy-shared-auth",
                name: "Shared auth",
                enabled: old.enabled !== false,
                scope: SCOPES.includes(old.scope as string) ? old.scope : "all",
                value: auth,
              },
            ],
    };
  }
  if (!Array.isArray(config.headers) || !Array.isArray(config.auth)) fail(BAD_CONFIG);
  const profiles = config.auth as Plain[];
  const headers = config.headers as Plain[];
  for (const profile of profiles) {
    if (
      !isObject(profile) ||
      !isText(profile.id) ||
      !isText(profile.name) ||
      typeof profile.enabled !== "boolean" ||
      !SCOPES.includes(profile.scope as string) ||
      !isObject(profile.value)
    )
      fail(BAD_CONFIG);
    const type = profile.value.type as string;
    if (!AUTH_TYPES.includes(type) || type === "inherit") fail(BAD_CONFIG);
    profile.value = normalizeAuth(profile.value);
  }
  for (const header of headers) {
    if (
      !isObject(header) ||
      !isText(header.id) ||
      !isText(header.name) ||
      !isText(header.value) ||
      typeof header.enabled !== "boolean" ||
      !SCOPES.includes(header.scope as string)
    )
      fail(BAD_CONFIG);
  }
  if (!unique(profiles.map((p) => p.id as string)) || !unique(headers.map((h) => h.id as string))) fail(BAD_CONFIG);

  // 4. Documents and environments.
  for (const [index, document] of documents.entries()) {
    if (!isText(document.id) || !isText(document.name)) fail(BAD_DATA);
    const kind = document.kind as string;
    if (kind === "http" || kind === "graphql") {
      if (!isObject(document.request)) fail(BAD_DATA);
      document.request = normalizeRequest(document.request);
      if (!validRequest(document.request as Plain, kind)) fail(BAD_DATA);
      if (sharedSaved.has(index)) {
        document.savedRequest = document.request;
      } else if (isObject(document.savedRequest)) {
        const saved = normalizeRequest(document.savedRequest) as unknown as Plain;
        document.savedRequest = validRequest(saved, kind) ? saved : cloneWithFiles(document.request);
      }
    } else if (kind === "extension") {
      if (
        !PROVIDER_ID_SCHEMA.safeParse(document.extensionType).success ||
        !Number.isInteger(document.configVersion) ||
        (document.configVersion as number) < 1 ||
        !isObject(document.config)
      )
        fail(BAD_DATA);
    } else if (kind === "schema") {
      if (
        !isText(document.sdl) ||
        !isText(document.sourceRequestId) ||
        !isText(document.sourceLabel) ||
        ![null, "file", "introspection"].includes(document.source as string | null)
      )
        fail(BAD_DATA);
    }
  }
  const variables = Array.isArray(source.variables) ? source.variables : fail(BAD_DATA);
  for (const environment of source.environments) {
    if (
      !isObject(environment) ||
      !isText(environment.id) ||
      !isText(environment.name) ||
      !Array.isArray(environment.variables) ||
      !environment.variables.every(validVariable)
    )
      fail(BAD_DATA);
  }
  if (!variables.every(validVariable)) fail(BAD_DATA);
  const environments = source.environments as Array<Plain & { variables: Plain[] }>;

  // 5. Inherited profiles must exist.
  for (const document of documents) {
    if (document.kind !== "http" && document.kind !== "graphql") continue;
    for (const request of [document.request, document.savedRequest]) {
      if (!isObject(request)) continue;
      const auth = request.auth as Plain & { inherit: Plain };
      if (auth.type === "inherit" && auth.inherit.source !== "schema" && isText(auth.inherit.profileId)) {
        const profile = profiles.find((p) => p.id === auth.inherit.profileId);
        if (!profile || (profile.scope !== "all" && profile.scope !== document.kind)) {
          fail(MISSING_SHARED_AUTH);
        }
      }
    }
  }
  // 6-10. Identity and naming rules.
  if (!unique(documents.map((d) => d.id as string)) || !unique(environments.map((e) => e.id as string))) {
    fail("Duplicate document or environment identifiers. The original file has not been changed.");
  }
  if (!uniqueTrimmed(environments.map((e) => e.name as string)))
    fail("Environment names must be unique inside a workspace.");
  const workspaceVariables = variables as Plain[];
  if (
    !uniqueTrimmed(workspaceVariables.map((v) => v.name as string)) ||
    environments.some((e) => !uniqueTrimmed(e.variables.map((v) => v.name as string)))
  ) {
    fail("Variable names must be unique inside their scope.");
  }
  if (environments.some((e) => e.variables.some((v) => v.kind !== "static")))
    fail("Environment variables must be static.");
  if (!unique([...workspaceVariables, ...environments.flatMap((e) => e.variables)].map((v) => v.id as string))) {
    fail("Variable identifiers must be unique inside a workspace.");
  }

  // Rebuild.
  for (const document of documents) {
    const kind = document.kind as string;
    const ui = document.ui as Plain;
    if (kind === "http" || kind === "graphql") {
      document.savedRequest =
        document.saved === true ? (document.savedRequest ?? cloneWithFiles(document.request)) : null;
      if (document.lastResponse === undefined) document.lastResponse = null;
      if (!isText(document.sentAt)) document.sentAt = null;
      const sections: readonly string[] = kind === "graphql" ? GRAPHQL_REQUEST_SECTIONS : REQUEST_SECTIONS;
      document.ui = {
        ...ui,
        requestSection: sections.includes(ui.requestSection as string)
          ? ui.requestSection
          : kind === "graphql"
            ? "gql-query"
            : "query",
      };
    } else if (kind === "extension") {
      document.ui = {};
      if (document.saved === true) {
        if (document.savedConfigVersion == null) document.savedConfigVersion = document.configVersion;
        if (!isObject(document.savedConfig)) document.savedConfig = cloneWithFiles(document.config);
      } else {
        document.savedConfigVersion = null;
        document.savedConfig = null;
      }
    } else {
      document.auth = normalizeAuth(document.auth);
      if (!Array.isArray(document.introspectionHeaders)) document.introspectionHeaders = [];
      if (!isText(document.endpoint))
        document.endpoint = document.source === "introspection" ? document.sourceLabel : "";
      document.saved = document.saved === true || document.sdl !== "";
      document.ui = {
        selectedType: isText(ui.selectedType) ? ui.selectedType : null,
        selectedField: isText(ui.selectedField) ? ui.selectedField : null,
        sourcePaneOpen: ui.sourcePaneOpen !== false,
      };
    }
  }
  const ids = new Set(documents.map((d) => d.id as string));
  const extra = Array.isArray(source.extraResources) ? (source.extraResources as Plain[]) : undefined;
  const folderIds = new Set((extra ?? []).filter((r) => r.kind === "folder").map((r) => r.id as string));
  const ui = source.ui;
  const dedupe = (list: unknown, keep: (id: string) => boolean) =>
    Array.isArray(list) ? [...new Set(list.filter((id): id is string => isText(id) && keep(id)))] : [];
  const open = dedupe(ui.openDocumentIds, (id) => ids.has(id));
  const byId = new Map(documents.map((d) => [d.id as string, d as unknown as WorkspaceDocument]));
  const preview =
    isText(ui.previewDocumentId) && open.includes(ui.previewDocumentId) ? byId.get(ui.previewDocumentId) : undefined;
  const documentOrder = dedupe(ui.documentOrder, (id) => ids.has(id));
  const settingsTabOpen = ui.settingsTabOpen === true;
  const cookiesTabOpen = ui.cookiesTabOpen === true;
  const variablesTabOpen = ui.variablesTabOpen === true;
  const settingsTabActive = settingsTabOpen && ui.settingsTabActive === true;
  const cookiesTabActive = cookiesTabOpen && ui.cookiesTabActive === true && !settingsTabActive;
  const splitRatios = isObject(ui.splitRatios) ? ui.splitRatios : {};
  const normalizedUi: Plain = {
    ...ui,
    openDocumentIds: open,
    previewDocumentId: preview && preview.saved && !isDocumentDirty(preview) ? preview.id : null,
    lastRequestKind: ui.lastRequestKind === "graphql" ? "graphql" : "http",
    activeDocumentId:
      isText(ui.activeDocumentId) && open.includes(ui.activeDocumentId) ? ui.activeDocumentId : (open[0] ?? null),
    cookiesTabOpen,
    settingsTabOpen,
    variablesTabOpen,
    settingsTabActive,
    cookiesTabActive,
    variablesTabActive: variablesTabOpen && ui.variablesTabActive === true && !cookiesTabActive && !settingsTabActive,
    view: ["canvas", "horizontal", "vertical"].includes(ui.view as string) ? ui.view : "canvas",
    sidebarOpen: ui.sidebarOpen !== false,
    sidebarActivity: ui.sidebarActivity === "history" ? "history" : "documents",
    sidebarWidth: typeof ui.sidebarWidth === "number" ? Math.min(28, Math.max(12, ui.sidebarWidth)) : 15,
    sidebarItemOrder: Array.isArray(ui.sidebarItemOrder)
      ? dedupe(ui.sidebarItemOrder, (id) => ids.has(id) || folderIds.has(id))
      : documentOrder,
    documentOrder,
    splitRatios: {
      horizontal: clamp(splitRatios.horizontal, 24, 76, 50),
      vertical: clamp(splitRatios.vertical, 24, 76, 50),
    },
  };
  const environmentIds = new Set(environments.map((e) => e.id));
  const workspace = {
    ...source,
    description: isText(source.description) ? source.description : "",
    cookies: Array.isArray(source.cookies) ? source.cookies : [],
    dynamicVariableCache: isObject(source.dynamicVariableCache) ? source.dynamicVariableCache : {},
    activeEnvironmentId:
      isText(source.activeEnvironmentId) && environmentIds.has(source.activeEnvironmentId)
        ? source.activeEnvironmentId
        : null,
    requestConfig: { ...config, headers, auth: profiles },
    documents,
    ui: normalizedUi,
  } as unknown as Workspace;
  return ensureActiveTab(upgradeSchemaConnections(workspace));
}
