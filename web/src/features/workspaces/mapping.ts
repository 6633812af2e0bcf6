// Splitting an in-memory workspace into its project (shared files), its local records (this
// machine only) and its secrets, and assembling it back. Secret values never reach a file or
// a record: both hold references, and the values live in the secure store.
import { isObject, isText } from "@/lib/guards";
import { normalizeAuth, createDefaultAuth, type AuthRecord, type OAuthToken } from "@/model/auth-defaults";
import { parseStoredResponse, exchangeStartedAt, sourceExchangeOf } from "@/model/request-defaults";
import { decodeFiles, encodeFiles, type AttachmentLoader, type AttachmentRecord } from "./attachments";
import { readAuthRuntime, type AuthRuntime } from "./auth-runtime";
import {
  cloneWithFiles,
  createWorkspace,
  createWorkspaceUi,
  isDocumentDirty,
  type AuthProfile,
  type Environment,
  type ExtensionDocument,
  type HeaderRow,
  type Request,
  type SchemaDocument,
  type Workspace,
  type WorkspaceDocument,
} from "@/model/workspace";
import { MISSING_SHARED_AUTH, normalizeWorkspace, UNSUPPORTED_DOCUMENT } from "./normalize";
import { requestDocumentOf, requestResourceOf } from "./request-resources";
import {
  authDefinitionOf,
  authProfileHash,
  extensionResourceOf,
  isSecretHeaderName,
  schemaHash,
  schemaResourceOf,
} from "./schema-resources";
import type { Project, Resource, SchemaResource } from "@/model/schema";
import {
  authConfigOf,
  authOf,
  resolveSecretValue,
  revealSecrets,
  sealSecrets,
  secretReference,
  SECRET_PLACEHOLDER,
  storeSecret,
  variableConfigOf,
  variableOf,
  type SecretCache,
} from "./secrets";
import { loadYaml, writeResourceYaml } from "./yaml";

export {
  ATTACHMENT_DAMAGED,
  decodeFiles,
  encodeFiles,
  nativeAttachmentOf,
  type AttachmentLoader,
  type AttachmentRecord,
} from "./attachments";
export { AUTH_STATE_DAMAGED, readAuthRuntime, type AuthRuntime } from "./auth-runtime";
export {
  GLOBAL_VARIABLES_RECORD,
  GLOBAL_WORKSPACE_ID,
  loadGlobalVariables,
  parseGlobalVariables,
  writeGlobalVariables,
} from "./global-variables";
export { ASSET_MISSING } from "./request-resources";
export { isSecretHeaderName } from "./schema-resources";
export {
  resolveSecretValue,
  revealSecrets,
  sealSecrets,
  secretReference,
  storeSecret,
  type SecretCache,
} from "./secrets";

export interface LocalRecord {
  table: string;
  id: string;
  value: unknown;
}

/** Hears of a stored record that cannot be read, with the sentence that says why. */
export type SetAside = (record: LocalRecord, message: string) => void;

export const RECORD_DAMAGED = "The stored value is not in a form this version can read.";
export const RECORD_MISPLACED = "The stored value belongs to another record.";

/**
 * Why a stored record the assembly reads cannot be read at all, or null when its shape can be
 * read (values inside it are still checked, and mended, where they are used).
 */
function recordProblem(record: LocalRecord): string | null {
  const { table, id, value } = record;
  if (table === "workspace_local_state" && id === "state") {
    const ok =
      isObject(value) &&
      isObject(value.ui) &&
      Array.isArray(value.ui.openDocumentIds) &&
      (value.activeEnvironmentId === undefined ||
        value.activeEnvironmentId === null ||
        isText(value.activeEnvironmentId));
    return ok ? null : RECORD_DAMAGED;
  }
  if (table === "workspace_local_state" && id === "dynamic-variable-cache") {
    // Each entry an object of its own, not a secret placeholder standing for one.
    const entry = (item: unknown) => isObject(item) && !(SECRET_PLACEHOLDER in item);
    return isObject(value) && Object.values(value).every(entry) ? null : RECORD_DAMAGED;
  }
  if (table === "drafts" || table === "document_session_state" || table === "schema_cache") {
    return isObject(value) ? null : RECORD_DAMAGED;
  }
  if (table === "attachments") return isObject(value) && value.version === 1 ? null : RECORD_DAMAGED;
  if (table === "cookie_jar") {
    if (!isObject(value)) return RECORD_DAMAGED;
    return value.id === id ? null : RECORD_MISPLACED;
  }
  return null;
}

/** The sentence of a record that failed a check; a fault of the code reading it tells no detail. */
const reasonOf = (error: unknown): string =>
  error instanceof Error && error.constructor === Error ? error.message : RECORD_DAMAGED;

export const DRAFT_CONFLICT =
  "A saved request changed on disk while it has local edits. Local edits are preserved; resolve or restore the external change before reloading.";
export const AUTH_DEFINITION_MISSING = "Workspace authentication definition is missing.";

type Plain = Record<string, unknown>;

// Splitting and assembling

export interface SplitResult {
  project: Project;
  local: LocalRecord[];
  assets: Record<string, string>;
}

export async function splitWorkspace(input: Workspace, cache: SecretCache): Promise<SplitResult> {
  await loadYaml();
  const id = input.id;
  const live = new Set(input.documents.filter((d) => !("historical" in d && d.historical)).map((d) => d.id));
  const historical = new Map(
    input.documents.flatMap((d) => ("historical" in d && d.historical ? [[d.id, d.historical] as const] : [])),
  );
  const mapTab = (tab: string | null): string | null => {
    if (tab === null) return null;
    const h = historical.get(tab);
    if (!h) return tab;
    return h.inPlace && live.has(h.documentId) ? h.documentId : null;
  };
  const openDocumentIds = [...new Set(input.ui.openDocumentIds.map(mapTab).filter((t): t is string => t !== null))];
  const ui = {
    ...input.ui,
    openDocumentIds,
    activeDocumentId: mapTab(input.ui.activeDocumentId),
    previewDocumentId:
      input.ui.previewDocumentId && historical.has(input.ui.previewDocumentId) ? null : input.ui.previewDocumentId,
  };
  const documents = input.documents.filter((d) => live.has(d.id));

  const resources: Resource[] = [...(input.extraResources ?? [])];
  const local: LocalRecord[] = [
    { table: "workspace_local_state", id: "state", value: { ui, activeEnvironmentId: input.activeEnvironmentId } },
  ];
  const sensitive = new Set(input.variables.filter((v) => v.sensitive).map((v) => v.id));
  const dynamicCache: Plain = {};
  for (const [key, entry] of Object.entries(input.dynamicVariableCache)) {
    const variableId = key.split(":")[0]!;
    if (sensitive.has(variableId) && entry.status === "success" && typeof entry.value === "string") {
      const environment = key.slice(variableId.length + 1) || "none";
      const ref = secretReference(id, `dynamic-variables/${variableId}`, `cache/${environment}`);
      dynamicCache[key] = { ...entry, value: { [SECRET_PLACEHOLDER]: await storeSecret(cache, ref, entry.value) } };
    } else dynamicCache[key] = entry;
  }
  local.push({ table: "workspace_local_state", id: "dynamic-variable-cache", value: dynamicCache });

  for (const environment of input.environments) {
    const variables = [];
    for (const v of environment.variables) {
      if (v.name.trim() !== "") variables.push(await variableConfigOf(v, cache, id, `environments/${environment.id}`));
    }
    resources.push({
      id: environment.id,
      name: environment.name,
      ...(environment.description ? { description: environment.description } : {}),
      ...(environment.folderId ? { folderId: environment.folderId } : {}),
      kind: "environment",
      variables,
    });
  }

  const profiles = [];
  const runtimeEntries: AuthRuntime["entries"] = [];
  for (const profile of input.requestConfig.auth) {
    const fileForm = {
      id: profile.id,
      name: profile.name,
      scope: profile.scope,
      enabled: profile.enabled,
      config: await authConfigOf(profile.value, cache, id, `auth/${profile.id}`),
    };
    profiles.push(fileForm);
    const token = profile.value.oauth2.token;
    const path = `auth-runtime/${profile.id}`;
    if (profile.value.type === "oauth2") {
      // A cleared token, or one renewed without a refresh token, leaves no row of the old one in
      // the secure store.
      if (!token) await storeSecret(cache, secretReference(id, path, "oauth2/access-token"), "");
      if (token?.refreshToken === undefined)
        await storeSecret(cache, secretReference(id, path, "oauth2/refresh-token"), "");
    }
    if (token) {
      runtimeEntries.push({
        id: profile.id,
        definitionHash: await authProfileHash(fileForm),
        oauthToken: {
          tokenType: "Bearer",
          obtainedAt: token.obtainedAt,
          ...(token.expiresAt !== undefined ? { expiresAt: token.expiresAt } : {}),
          ...(token.scope !== undefined ? { scope: token.scope } : {}),
          ...(token.client !== undefined ? { client: token.client } : {}),
          accessToken: await storeSecret(cache, secretReference(id, path, "oauth2/access-token"), token.accessToken),
          ...(token.refreshToken !== undefined
            ? {
                refreshToken: await storeSecret(
                  cache,
                  secretReference(id, path, "oauth2/refresh-token"),
                  token.refreshToken,
                ),
              }
            : {}),
        },
      });
    }
  }
  local.push({ table: "workspace_local_state", id: "auth-runtime", value: { version: 1, entries: runtimeEntries } });

  const attachments = new Map<string, AttachmentRecord>();
  const assets: Record<string, string> = {};
  for (const document of documents) {
    const session: Plain = { ui: document.ui, createdAt: document.createdAt, updatedAt: document.updatedAt };
    if (document.kind === "http" || document.kind === "graphql") {
      const resource = document.saved ? await requestResourceOf(document, cache, id, assets) : null;
      if (resource) resources.push(resource);
      if (!document.saved || isDocumentDirty(document)) {
        const draft = { ...document, lastResponse: null, sentAt: null, base: resource };
        local.push({
          table: "drafts",
          id: document.id,
          value: await encodeFiles(await sealSecrets(draft, cache, id, `drafts/${document.id}`), attachments),
        });
      } else if (document.request.auth.type === "oauth2") {
        // A document as saved keeps no draft, and no token rows of the draft it had.
        for (const field of ["accessToken", "refreshToken"]) {
          await storeSecret(cache, secretReference(id, `drafts/${document.id}/request/auth`, `oauth2/${field}`), "");
        }
      }
      session.sentAt = document.sentAt;
      if (resource) {
        session.definition = writeResourceYaml(resource);
        session.editor = await encodeFiles(
          await sealSecrets(document.savedRequest, cache, id, `editor/${document.id}`),
          attachments,
        );
      }
      local.push({ table: "document_session_state", id: document.id, value: session });
      const response = document.lastResponse ? parseStoredResponse(document.lastResponse) : null;
      if (response) {
        const exchange = sourceExchangeOf(response);
        local.push({
          table: "request_executions",
          id: `${document.id}-${exchangeStartedAt(exchange) ?? 0}`,
          value: { documentId: document.id, response: exchange },
        });
      }
    } else if (document.kind === "schema") {
      const resource = await schemaResourceOf(document, cache, id);
      if (document.saved) resources.push(resource);
      else {
        const draft = {
          ...document,
          introspectionHeaders: document.introspectionHeaders.map((h) => ({
            ...h,
            secret: h.secret || isSecretHeaderName(h.name),
          })),
        };
        local.push({
          table: "drafts",
          id: document.id,
          value: await sealSecrets(draft, cache, id, `schema-drafts/${document.id}`),
        });
      }
      local.push({
        table: "schema_cache",
        id: document.id,
        value: {
          version: 2,
          definitionHash: await schemaHash(resource),
          sdl: document.sdl,
          loadedAt: document.loadedAt,
          source: resource.source,
          cacheIdentity: document.cacheIdentity ?? null,
        },
      });
      local.push({
        table: "document_session_state",
        id: document.id,
        value: {
          ...session,
          authDefinition: authDefinitionOf(resource.auth),
          auth: await sealSecrets(document.auth, cache, id, `schema-auth/${document.id}`),
        },
      });
    } else {
      if (document.saved) resources.push(extensionResourceOf(document as ExtensionDocument));
      if (!document.saved || isDocumentDirty(document))
        local.push({ table: "drafts", id: document.id, value: { ...document, base: null } });
      local.push({ table: "document_session_state", id: document.id, value: session });
    }
  }
  for (const [attachmentId, record] of attachments)
    local.push({ table: "attachments", id: attachmentId, value: record });
  for (const cookie of input.cookies) local.push({ table: "cookie_jar", id: cookie.id, value: cookie });

  const variables = [];
  for (const v of input.variables)
    if (v.name.trim() !== "") variables.push(await variableConfigOf(v, cache, id, "variables"));
  const manifest = {
    id,
    name: input.name,
    ...(input.description ? { description: input.description } : {}),
    ...(input.defaultGraphqlSchemaId ? { defaultGraphqlSchemaId: input.defaultGraphqlSchemaId } : {}),
    ...(input.requestConfig.tracePropagation ? { tracePropagation: input.requestConfig.tracePropagation } : {}),
    variables,
    headers: input.requestConfig.headers
      .filter((h) => h.name !== "" || h.value !== "")
      .map((h) => ({ id: h.id, name: h.name, value: h.value, enabled: h.enabled, scope: h.scope })),
    auth: profiles,
  };
  return { project: { workspace: manifest, resources }, local, assets };
}

function revive(
  value: unknown,
  records: Map<string, unknown>,
  workspaceId: string,
  loader: AttachmentLoader | undefined,
  cache: SecretCache,
) {
  return revealSecrets(decodeFiles(value, records, workspaceId, loader), cache);
}

function mergeStoredAuth(stored: unknown, current: AuthRecord): AuthRecord {
  const auth = normalizeAuth(stored);
  const group = { bearer: "bearer", basic: "basic", "api-key": "apiKey", oauth2: "oauth2" }[current.type as string] as
    keyof AuthRecord | undefined;
  const merged: AuthRecord = { ...auth, type: current.type };
  if (group) (merged as unknown as Plain)[group] = (current as unknown as Plain)[group];
  if (current.secretRefs) merged.secretRefs = current.secretRefs;
  else delete merged.secretRefs;
  if (current.credentialStorage) merged.credentialStorage = current.credentialStorage;
  else delete merged.credentialStorage;
  const token = auth.oauth2.token as Partial<OAuthToken> | null;
  merged.oauth2 = {
    ...merged.oauth2,
    token:
      token &&
      typeof token.accessToken === "string" &&
      typeof token.obtainedAt === "number" &&
      token.tokenType === "Bearer"
        ? (token as OAuthToken)
        : null,
  };
  return merged;
}

/**
 * The workspace of a project and its local records. A record that cannot be read is left out
 * and told to `setAside`, and the workspace is assembled without it.
 */
export async function assembleWorkspace(
  project: Project,
  stored: LocalRecord[],
  cache: SecretCache,
  files: Record<string, string>,
  loader?: AttachmentLoader,
  setAside: SetAside = () => {},
): Promise<Workspace> {
  await loadYaml();
  const manifest = project.workspace;
  const id = manifest.id;
  const local = stored.filter((r) => {
    const problem = recordProblem(r);
    if (problem !== null) setAside(r, problem);
    return problem === null;
  });
  const record = (table: string, recordId: string) => local.find((r) => r.table === table && r.id === recordId)?.value;
  const attachmentRecords = new Map(local.filter((r) => r.table === "attachments").map((r) => [r.id, r.value]));

  const workspace: Workspace = { ...createWorkspace(manifest.name, id), documents: [], ui: createWorkspaceUi([]) };
  workspace.description = manifest.description ?? "";
  if (manifest.defaultGraphqlSchemaId) workspace.defaultGraphqlSchemaId = manifest.defaultGraphqlSchemaId;
  workspace.extraResources = project.resources.filter(
    (r) => r.kind === "folder" || r.kind === "integration" || r.kind === "api-schema",
  );
  workspace.variables = await Promise.all(manifest.variables.map((v) => variableOf(v, cache, true)));
  const runtime = readAuthRuntime(record("workspace_local_state", "auth-runtime"), id);
  const profiles: AuthProfile[] = [];
  for (const profile of manifest.auth) {
    const value = await authOf(profile.config, cache);
    const entry = runtime.entries.find((e) => e.id === profile.id);
    if (entry?.oauthToken && entry.definitionHash === (await authProfileHash(profile))) {
      const t = entry.oauthToken;
      value.oauth2.token = {
        tokenType: "Bearer",
        obtainedAt: t.obtainedAt ?? 0,
        ...(t.expiresAt !== undefined ? { expiresAt: t.expiresAt } : {}),
        ...(t.scope !== undefined ? { scope: t.scope } : {}),
        ...(t.client !== undefined ? { client: t.client } : {}),
        accessToken: await resolveSecretValue(cache, t.accessToken),
        ...(t.refreshToken ? { refreshToken: await resolveSecretValue(cache, t.refreshToken) } : {}),
      };
    }
    profiles.push({ id: profile.id, name: profile.name, enabled: profile.enabled, scope: profile.scope, value });
  }
  workspace.requestConfig = {
    headers: manifest.headers.map((h) => ({
      id: h.id,
      name: h.name,
      value: h.value,
      enabled: h.enabled,
      scope: h.scope,
    })),
    auth: profiles,
    ...(manifest.tracePropagation ? { tracePropagation: manifest.tracePropagation } : {}),
  };
  const state = record("workspace_local_state", "state");
  if (isObject(state)) {
    if (isObject(state.ui)) workspace.ui = state.ui as unknown as Workspace["ui"];
    workspace.activeEnvironmentId = typeof state.activeEnvironmentId === "string" ? state.activeEnvironmentId : null;
  }
  const dynamicCache = await revealSecrets(record("workspace_local_state", "dynamic-variable-cache") ?? {}, cache);
  workspace.dynamicVariableCache = (isObject(dynamicCache) ? dynamicCache : {}) as Workspace["dynamicVariableCache"];

  const environments: Environment[] = [];
  const documents: WorkspaceDocument[] = [];
  const resourceYaml = new Map<string, string>();
  for (const resource of project.resources) {
    if (resource.kind === "environment") {
      const load = resource.id === workspace.activeEnvironmentId;
      environments.push({
        id: resource.id,
        name: resource.name,
        ...(resource.description !== undefined ? { description: resource.description } : {}),
        ...(resource.folderId !== undefined ? { folderId: resource.folderId } : {}),
        variables: await Promise.all(resource.variables.map((v) => variableOf(v, cache, load))),
      });
    } else if (resource.kind === "http" || resource.kind === "graphql") {
      documents.push(await requestDocumentOf(resource, cache, files));
      resourceYaml.set(resource.id, writeResourceYaml(resource));
    } else if (resource.kind === "extension") {
      const at = new Date().toISOString();
      documents.push({
        id: resource.id,
        kind: "extension",
        name: resource.name,
        ...(resource.description !== undefined ? { description: resource.description } : {}),
        ...(resource.folderId !== undefined ? { folderId: resource.folderId } : {}),
        saved: true,
        createdAt: at,
        updatedAt: at,
        extensionType: resource.extensionType,
        configVersion: resource.configVersion,
        config: cloneWithFiles(resource.config),
        savedConfigVersion: resource.configVersion,
        savedConfig: cloneWithFiles(resource.config),
        ui: {},
      });
      resourceYaml.set(resource.id, writeResourceYaml(resource));
    } else if (resource.kind === "schema") {
      const source = resource.source;
      const cached = record("schema_cache", resource.id);
      const hash = await schemaHash(resource);
      const usable =
        isObject(cached) &&
        typeof cached.sdl === "string" &&
        (cached.version === 2 ||
          (cached.version === undefined && JSON.stringify(cached.source) === JSON.stringify(source)));
      const sourceEndpoint = "endpoint" in source ? source.endpoint : undefined;
      const headers: HeaderRow[] = [];
      for (const h of resource.introspectionHeaders) {
        headers.push({
          id: h.id,
          name: h.name,
          value: await resolveSecretValue(cache, h.value),
          enabled: h.enabled,
          ...(h.value.kind === "secret" ? { secret: true } : {}),
        });
      }
      const at = new Date().toISOString();
      const document: SchemaDocument = {
        id: resource.id,
        kind: "schema",
        name: resource.name,
        ...(resource.description !== undefined ? { description: resource.description } : {}),
        ...(resource.folderId !== undefined ? { folderId: resource.folderId } : {}),
        saved: true,
        createdAt: at,
        updatedAt: at,
        connectionVersion: resource.endpoint !== undefined ? 1 : 0,
        sourceRequestId: source.type === "introspection" ? (source.requestId ?? "") : "",
        auth: resource.auth ? await authOf(resource.auth, cache) : createDefaultAuth(),
        introspectionHeaders: headers,
        endpoint: resource.endpoint ?? sourceEndpoint ?? "",
        sdl: resource.pinnedSdl ?? (usable ? (cached.sdl as string) : ""),
        source: source.type === "introspection" ? "introspection" : "file",
        sourceLabel:
          source.type === "introspection"
            ? (resource.endpoint ?? sourceEndpoint ?? "")
            : "location" in source
              ? (source.location ?? "")
              : "",
        loadedAt: usable && typeof cached.loadedAt === "string" ? cached.loadedAt : null,
        pinned: resource.pin,
        schemaSource: source,
        ...(usable && typeof cached.cacheIdentity === "string" ? { cacheIdentity: cached.cacheIdentity } : {}),
        ui: { selectedType: null, selectedField: null, sourcePaneOpen: true },
      };
      if (usable && cached.definitionHash !== hash) document.cacheIdentity = "changed";
      documents.push(document);
    }
  }
  workspace.environments = environments;

  // A document of a record is checked on its own, in a workspace of this one's shared
  // configuration, before it joins the others: one that could not be opened is set aside.
  // The sentences about files are not told of a record: what it holds is just not readable.
  const checkDocument = (document: unknown) => {
    try {
      normalizeWorkspace({
        ...workspace,
        variables: [],
        environments: [],
        documents: [document],
        extraResources: [],
        ui: createWorkspaceUi([]),
      });
    } catch (error) {
      const told = [UNSUPPORTED_DOCUMENT, MISSING_SHARED_AUTH];
      throw new Error(error instanceof Error && told.includes(error.message) ? error.message : RECORD_DAMAGED, {
        cause: error,
      });
    }
  };
  const usableDrafts = new Set<string>();
  for (const draftRecord of local.filter((r) => r.table === "drafts")) {
    let draft: Plain;
    try {
      draft = (await revive(draftRecord.value, attachmentRecords, id, loader, cache)) as Plain;
      const { base: _base, ...shown } = draft;
      checkDocument(shown);
      if (shown.id !== draftRecord.id) throw new Error(RECORD_MISPLACED);
    } catch (error) {
      setAside(draftRecord, reasonOf(error));
      continue;
    }
    usableDrafts.add(draftRecord.id);
    const { base, ...document } = draft;
    const index = documents.findIndex((d) => d.id === draftRecord.id);
    if (index < 0) {
      if (document.saved !== true) documents.push(document as unknown as WorkspaceDocument);
      continue;
    }
    const current = documents[index]!;
    if (current.kind === "schema") continue;
    const expected = resourceYaml.get(current.id);
    if (isObject(base)) {
      const rebased = { ...base, ...(current.folderId !== undefined ? { folderId: current.folderId } : {}) };
      if (current.folderId === undefined) delete rebased.folderId;
      let text: string | undefined;
      try {
        text = writeResourceYaml(rebased as unknown as Resource);
      } catch {
        text = undefined;
      }
      if (text !== expected) throw new Error(DRAFT_CONFLICT);
    }
    const replaced = { ...document } as unknown as WorkspaceDocument;
    if (current.folderId !== undefined) replaced.folderId = current.folderId;
    else delete replaced.folderId;
    documents[index] = replaced;
  }

  const folderIds = new Set(workspace.extraResources.filter((r) => r.kind === "folder").map((r) => r.id));
  for (const document of documents)
    if (document.folderId !== undefined && !folderIds.has(document.folderId)) delete document.folderId;

  for (const [index, document] of documents.entries()) {
    const sessionRecord = local.find((r) => r.table === "document_session_state" && r.id === document.id);
    const session = sessionRecord?.value;
    if (!sessionRecord || !isObject(session)) continue;
    let editor: Request | undefined;
    if (
      (document.kind === "http" || document.kind === "graphql") &&
      !usableDrafts.has(document.id) &&
      session.definition === resourceYaml.get(document.id) &&
      isObject(session.editor)
    ) {
      try {
        editor = (await revive(session.editor, attachmentRecords, id, loader, cache)) as Request;
        editor.auth = mergeStoredAuth(editor.auth, document.request.auth);
        checkDocument({ ...document, request: editor, savedRequest: editor });
      } catch (error) {
        setAside(sessionRecord, reasonOf(error));
        continue;
      }
    }
    if (isObject(session.ui)) (document as { ui: unknown }).ui = session.ui;
    if (typeof session.createdAt === "string") document.createdAt = session.createdAt;
    if (typeof session.updatedAt === "string") document.updatedAt = session.updatedAt;
    if (document.kind === "schema") {
      if (
        session.authDefinition ===
          authDefinitionOf(
            (project.resources.find((r) => r.id === document.id && r.kind === "schema") as SchemaResource | undefined)
              ?.auth,
          ) &&
        isObject(session.auth)
      ) {
        const stored = await revealSecrets(session.auth, cache);
        if (["bearer", "basic", "apiKey", "oauth2", "inherit"].every((k) => isObject((stored as Plain)[k]))) {
          document.auth = mergeStoredAuth(stored, document.auth);
        }
      }
    } else if (document.kind === "http" || document.kind === "graphql") {
      if (typeof session.sentAt === "string") document.sentAt = session.sentAt;
      if (editor) documents[index] = { ...document, request: editor, savedRequest: cloneWithFiles(editor) };
    }
  }

  const executions = local.filter((r) => r.table === "request_executions");
  for (const document of documents) {
    if (document.kind !== "http" && document.kind !== "graphql") continue;
    let newest: { at: number; response: unknown } | undefined;
    for (const execution of executions) {
      const value = execution.value as Plain;
      if (!isObject(value) || value.documentId !== document.id) continue;
      const response = parseStoredResponse(value.response);
      if (!response) continue;
      const at = exchangeStartedAt(response) ?? 0;
      if (!newest || at > newest.at) newest = { at, response };
    }
    document.lastResponse = newest?.response ?? null;
  }

  // The stored layout's lists are read only when they are lists; normalizing mends the rest.
  const listOf = (value: unknown): string[] => (Array.isArray(value) ? (value as string[]) : []);
  const itemOrder = listOf(workspace.ui.sidebarItemOrder);
  const order = itemOrder.length > 0 ? itemOrder : listOf(workspace.ui.documentOrder);
  const position = (docId: string) => {
    const i = order.indexOf(docId);
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  workspace.documents = documents
    .map((d, i) => ({ d, i }))
    .sort((a, b) => position(a.d.id) - position(b.d.id) || a.i - b.i)
    .map(({ d }) => d);
  workspace.cookies = local.filter((r) => r.table === "cookie_jar").map((r) => r.value as Workspace["cookies"][number]);
  return normalizeWorkspace(workspace);
}
