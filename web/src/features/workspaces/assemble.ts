// Assembling an in-memory workspace from its project, its local records and its secrets: a
// record that cannot be read is set aside, and the workspace is assembled without it.
import { isObject } from "@/lib/guards";
import { normalizeAuth, createDefaultAuth, type AuthRecord, type OAuthToken } from "@/model/auth-defaults";
import { parseStoredResponse, exchangeStartedAt } from "@/model/request-defaults";
import { decodeFiles, type AttachmentLoader } from "./attachments";
import { readAuthRuntime } from "./auth-runtime";
import { grantImportedSecretsFromRecords, secretHeaderOf } from "./imported-grants";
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
import { overFileVersion, withFileNames } from "./file-version";
import { normalizeWorkspace } from "./normalize";
import { asideOf } from "./set-aside";
import { requestDocumentOf } from "./request-resources";
import { draftBaseDigest, rememberAsRead } from "./split";
import { authDefinitionOf, authProfileHash, schemaHash } from "./schema-resources";
import type {
  EnvironmentResource,
  ExtensionResource,
  Project,
  RequestResource,
  Resource,
  SchemaResource,
} from "@/model/schema";
import { authOf, secretOwnerId, resolveSecretValue, revealSecrets, variableOf, type SecretCache } from "./secrets";
import { loadYaml, writeResourceYaml } from "./yaml";
import {
  checkDocument,
  reasonOf,
  recordProblem,
  RECORD_MISPLACED,
  type LocalRecord,
  type SetAside,
} from "./stored-records";

export const AUTH_DEFINITION_MISSING = "Workspace authentication definition is missing.";
export const DRAFT_FILE_GONE =
  "The file of this saved document is no longer in the project folder: it was deleted or moved away. Its unsaved changes are kept here; put the file back to see them again, or reset the record to discard them.";

type Plain = Record<string, unknown>;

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
  // What the file's secrets were saved for is read from this machine's store with the file, never
  // taken from a stored copy.
  for (const key of ["secretOwner", "secretBindings", "setAsideSecrets", "plainInFile"] as const) {
    if (current[key] !== undefined) (merged as unknown as Plain)[key] = current[key];
    else delete merged[key];
  }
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
 * and told to `setAside`, and the workspace is assembled without it. `readText` answers the
 * text a resource was read from, by id, where it was read as it stands. `asRead` says the
 * project and records are what the store holds, so that a request as read maps to them; a
 * project that is not stored yet (an import) is mapped whole at its first save.
 */
export async function assembleWorkspace(
  project: Project,
  stored: LocalRecord[],
  cache: SecretCache,
  files: Record<string, string>,
  loader?: AttachmentLoader,
  setAside: SetAside = () => {},
  {
    readText = () => undefined,
    pathOf = () => undefined,
    asRead = true,
  }: {
    readText?: (id: string) => string | undefined;
    /** The file a resource was read from, by id. */
    pathOf?: (id: string) => string | undefined;
    asRead?: boolean;
  } = {},
): Promise<Workspace> {
  await loadYaml();
  const manifest = project.workspace;
  const id = manifest.id;
  const local = stored.filter((r) => {
    // Kept aside at an earlier save: listed with its sentence, never read.
    const aside = asideOf(r);
    if (aside) {
      setAside(r, aside.message);
      return false;
    }
    const problem = recordProblem(r);
    if (problem !== null) setAside(r, problem);
    return problem === null;
  });
  const byKey = new Map<string, unknown>();
  for (const r of local) if (!byKey.has(`${r.table}\u0000${r.id}`)) byKey.set(`${r.table}\u0000${r.id}`, r.value);
  const record = (table: string, recordId: string) => byKey.get(`${table}\u0000${recordId}`);
  const attachmentRecords = new Map(local.filter((r) => r.table === "attachments").map((r) => [r.id, r.value]));

  const workspace: Workspace = { ...createWorkspace(manifest.name, id), documents: [], ui: createWorkspaceUi([]) };
  workspace.description = manifest.description ?? "";
  if (manifest.defaultGraphqlSchemaId) workspace.defaultGraphqlSchemaId = manifest.defaultGraphqlSchemaId;
  workspace.extraResources = project.resources.filter(
    (r) => r.kind === "folder" || r.kind === "integration" || r.kind === "api-schema",
  );
  workspace.variables = await Promise.all(manifest.variables.map((v) => variableOf(v, cache, true)));
  // Before any file's secret is read, what an import wrote unbound is bound from this machine's records.
  await grantImportedSecretsFromRecords(manifest, local, cache);
  const runtime = readAuthRuntime(record("workspace_local_state", "auth-runtime"), id);
  const profiles = await authProfilesOf(manifest, runtime, cache);
  workspace.requestConfig = {
    headers: manifest.headers.map(({ id, name, value, enabled, scope }) => ({ id, name, value, enabled, scope })),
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
  const definitions = new Definitions(readText);
  for (const resource of project.resources) {
    if (resource.kind === "environment") {
      environments.push(await environmentOf(resource, resource.id === workspace.activeEnvironmentId, cache));
    } else if (resource.kind === "http" || resource.kind === "graphql") {
      documents.push(await requestDocumentOf(resource, cache, files, manifest.id));
      definitions.add(resource);
    } else if (resource.kind === "extension") {
      documents.push(extensionDocumentOf(resource));
      definitions.add(resource);
    } else if (resource.kind === "schema") {
      documents.push(await schemaDocumentOf(resource, record("schema_cache", resource.id), cache, manifest.id));
    }
  }
  workspace.environments = environments;

  const context: AssemblyContext = {
    project,
    workspace,
    local,
    attachmentRecords,
    loader,
    cache,
    setAside,
    files,
    pathOf,
  };
  const usableDrafts = await applyDrafts(context, documents, definitions);

  const folderIds = new Set(workspace.extraResources.filter((r) => r.kind === "folder").map((r) => r.id));
  for (const document of documents)
    if (document.folderId !== undefined && !folderIds.has(document.folderId)) delete document.folderId;

  const editorsTaken = await applySessions(context, documents, definitions, usableDrafts);
  applyExecutions(documents, local);
  workspace.documents = inStoredOrder(documents, workspace.ui);
  workspace.cookies = local.filter((r) => r.table === "cookie_jar").map((r) => r.value as Workspace["cookies"][number]);
  // Built above and held by nothing else.
  const assembled = normalizeWorkspace(workspace, { owned: true });
  // A request as read maps to its file's resource and the session record it was assembled with:
  // one whose stored session could not be taken whole, or that has a draft, is mapped anew.
  const storedSessions = new Set(stored.filter((r) => r.table === "document_session_state").map((r) => r.id));
  for (const document of asRead ? assembled.documents : []) {
    const resource = definitions.resourceOf(document.id);
    if (!resource || usableDrafts.has(document.id)) continue;
    const session = editorsTaken.get(document.id);
    if (session === undefined && storedSessions.has(document.id)) continue;
    rememberAsRead(document, id, resource, session);
  }
  return assembled;
}

/**
 * The text each saved request and extension writes, which a draft's base and a session's cached
 * editor are compared with. It is written only when a record is compared with it: a file the
 * model wrote is the text itself, and a project another program wrote has no such records.
 */
class Definitions {
  private readonly resources = new Map<string, Resource>();

  constructor(private readonly readText: (id: string) => string | undefined) {}

  add(resource: Resource): void {
    this.resources.set(resource.id, resource);
  }

  resourceOf(id: string): Resource | undefined {
    return this.resources.get(id);
  }

  /** Whether `text` is what the resource of this id writes. */
  matches(id: string, text: unknown): boolean {
    const resource = this.resources.get(id);
    if (typeof text !== "string" || !resource) return false;
    return this.readText(id) === text || writeResourceYaml(resource) === text;
  }
}

/** What the steps of an assembly after the resources share. */
interface AssemblyContext {
  project: Project;
  workspace: Workspace;
  local: LocalRecord[];
  attachmentRecords: Map<string, unknown>;
  loader: AttachmentLoader | undefined;
  cache: SecretCache;
  setAside: SetAside;
  files: Record<string, string>;
  pathOf: (id: string) => string | undefined;
}

/** The workspace's authentication profiles, each with the token its runtime record keeps for it. */
async function authProfilesOf(
  manifest: Project["workspace"],
  runtime: ReturnType<typeof readAuthRuntime>,
  cache: SecretCache,
): Promise<AuthProfile[]> {
  const profiles: AuthProfile[] = [];
  for (const profile of manifest.auth) {
    // A profile's file is shared: its stored secrets go only where the user saved them for.
    const value = await authOf(profile.config, cache, {
      id: secretOwnerId(manifest.id, "auth", profile.id),
      name: profile.name,
    });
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
  return profiles;
}

/** An environment as its resource holds it; its secrets are read only for the active one. */
async function environmentOf(resource: EnvironmentResource, load: boolean, cache: SecretCache): Promise<Environment> {
  return {
    id: resource.id,
    name: resource.name,
    ...(resource.description !== undefined ? { description: resource.description } : {}),
    ...(resource.folderId !== undefined ? { folderId: resource.folderId } : {}),
    variables: await Promise.all(resource.variables.map((v) => variableOf(v, cache, load))),
  };
}

function extensionDocumentOf(resource: ExtensionResource): WorkspaceDocument {
  const at = new Date().toISOString();
  return {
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
  };
}

/** A schema connection as its resource holds it, with the schema its cache record kept when it still fits. */
async function schemaDocumentOf(
  resource: SchemaResource,
  cached: unknown,
  cache: SecretCache,
  workspaceId: string,
): Promise<SchemaDocument> {
  const source = resource.source;
  const hash = await schemaHash(resource);
  const usable =
    isObject(cached) &&
    typeof cached.sdl === "string" &&
    (cached.version === 2 ||
      (cached.version === undefined && JSON.stringify(cached.source) === JSON.stringify(source)));
  const sourceEndpoint = "endpoint" in source ? source.endpoint : undefined;
  const headers: HeaderRow[] = [];
  for (const h of resource.introspectionHeaders) headers.push(await secretHeaderOf(h, cache, resource));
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
    auth: resource.auth
      ? await authOf(resource.auth, cache, {
          id: secretOwnerId(workspaceId, "schemas", resource.id),
          name: resource.name,
        })
      : createDefaultAuth(),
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
  return document;
}

/**
 * Puts each usable draft in place of the document it edits (or beside them, when unsaved). A
 * draft whose saved side changed on disk since keeps its edits as the document's unsaved ones
 * over the file's version, which is the saved one now, and the document tells so (`changedOnDisk`);
 * a draft of a saved document whose file is gone is set aside with its sentence. Answers the
 * documents with a draft.
 */
async function applyDrafts(
  context: AssemblyContext,
  documents: WorkspaceDocument[],
  definitions: Definitions,
): Promise<Set<string>> {
  const { workspace, local, attachmentRecords, loader, cache, setAside, files, pathOf } = context;
  const id = workspace.id;
  const usableDrafts = new Set<string>();
  const positions = new Map(documents.map((d, index) => [d.id, index]));
  for (const draftRecord of local.filter((r) => r.table === "drafts")) {
    let draft: Plain;
    const index = positions.get(draftRecord.id);
    const file = index === undefined ? undefined : documents[index];
    try {
      draft = (await revive(draftRecord.value, attachmentRecords, id, loader, cache)) as Plain;
      if (typeof draft.baseDigest === "string") {
        // A large request's draft holds the edited side alone; its saved side is the file's.
        if (!file) throw new Error(DRAFT_FILE_GONE);
        if (file.kind !== "http" && file.kind !== "graphql") continue;
        draft.savedRequest = cloneWithFiles(file.savedRequest);
      }
      const { base: _base, baseDigest: _digest, ...shown } = draft;
      checkDocument(workspace, shown);
      if (shown.id !== draftRecord.id) throw new Error(RECORD_MISPLACED);
      // The edits of a saved document whose file was deleted while the application was closed
      // have nothing to be shown against: kept as stored, and named, rather than dropped.
      if (!file && shown.saved === true) throw new Error(DRAFT_FILE_GONE);
    } catch (error) {
      setAside(draftRecord, reasonOf(error));
      continue;
    }
    usableDrafts.add(draftRecord.id);
    // The draft's own saved side is the version its edits were made from; a large draft holds none.
    const fromBase = isObject(draft.base);
    const { base, baseDigest, ...document } = draft;
    if (index === undefined || !file) {
      documents.push(document as unknown as WorkspaceDocument);
      continue;
    }
    if (file.kind === "schema") continue;
    let unchanged = true;
    if (isObject(base)) unchanged = await sameBase(base, file, definitions, cache, files, id);
    else if (typeof baseDigest === "string") {
      const resource = definitions.resourceOf(file.id);
      unchanged = resource !== undefined && (await draftBaseDigest(resource)) === baseDigest;
    }
    // A draft holds edits of the request alone: the name and description are the file's.
    const replaced = unchanged
      ? withFileNames(document as unknown as WorkspaceDocument, file)
      : overFileVersion(
          document as unknown as WorkspaceDocument,
          file,
          pathOf(file.id),
          fromBase ? (document as unknown as WorkspaceDocument) : undefined,
        );
    if (file.folderId !== undefined) replaced.folderId = file.folderId;
    else delete replaced.folderId;
    documents[index] = replaced;
  }
  return usableDrafts;
}

/**
 * Whether a draft's base is the document the file holds now. The same text is the quick answer;
 * otherwise both are compared as the documents they make, not as the text this application
 * writes: a file another program wrote in another form of the same request is no change.
 */
async function sameBase(
  base: Plain,
  file: WorkspaceDocument,
  definitions: Definitions,
  cache: SecretCache,
  files: Record<string, string>,
  workspaceId: string,
): Promise<boolean> {
  const rebased = { ...base, ...(file.folderId !== undefined ? { folderId: file.folderId } : {}) };
  if (file.folderId === undefined) delete rebased.folderId;
  let text: string | undefined;
  try {
    text = writeResourceYaml(rebased as unknown as Resource);
  } catch {
    text = undefined;
  }
  if (definitions.matches(file.id, text)) return true;
  try {
    if (file.kind === "http" || file.kind === "graphql") {
      if (base.kind !== file.kind) return false;
      const { request } = await requestDocumentOf(base as unknown as RequestResource, cache, files, workspaceId);
      // A body that names no boundary is given a new one each time it is read: no difference.
      const named = isObject(base.body) && base.body.boundary !== undefined;
      const saved = file.savedRequest;
      const body = named || !saved ? request.body : { ...request.body, boundary: saved.body.boundary };
      return !isDocumentDirty({ ...file, request: { ...request, body } });
    }
    if (file.kind === "extension") {
      const fromBase = extensionDocumentOf(base as unknown as ExtensionResource) as ExtensionDocument;
      return !isDocumentDirty({
        ...file,
        configVersion: fromBase.configVersion,
        config: fromBase.config,
      });
    }
  } catch {
    return false;
  }
  return false;
}

/**
 * Takes in each document's session record: its layout, its times and the editor as it was saved.
 * Answers, by document id, the records taken whole: those of requests whose editor they held.
 */
async function applySessions(
  context: AssemblyContext,
  documents: WorkspaceDocument[],
  definitions: Definitions,
  usableDrafts: Set<string>,
): Promise<Map<string, LocalRecord>> {
  const { project, workspace, local, attachmentRecords, loader, cache, setAside } = context;
  const id = workspace.id;
  // Looked up by id: a walk of every record for each document grows with the square of them.
  const sessions = new Map(local.filter((r) => r.table === "document_session_state").map((r) => [r.id, r]));
  const taken = new Map<string, LocalRecord>();
  for (const [index, document] of documents.entries()) {
    const sessionRecord = sessions.get(document.id);
    const session = sessionRecord?.value;
    if (!sessionRecord || !isObject(session)) continue;
    let editor: Request | undefined;
    if (
      (document.kind === "http" || document.kind === "graphql") &&
      !usableDrafts.has(document.id) &&
      definitions.matches(document.id, session.definition) &&
      isObject(session.editor)
    ) {
      try {
        editor = (await revive(session.editor, attachmentRecords, id, loader, cache)) as Request;
        editor.auth = mergeStoredAuth(editor.auth, document.request.auth);
        checkDocument(workspace, { ...document, request: editor, savedRequest: editor });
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
      if (editor) {
        documents[index] = { ...document, request: editor, savedRequest: editor };
        taken.set(document.id, sessionRecord);
      }
    }
  }
  return taken;
}

/** Gives each request the newest response its stored executions hold. */
function applyExecutions(documents: WorkspaceDocument[], local: LocalRecord[]): void {
  const executions = new Map<unknown, Plain[]>();
  for (const execution of local) {
    const value = execution.value as Plain;
    if (execution.table !== "request_executions" || !isObject(value)) continue;
    const list = executions.get(value.documentId);
    if (list) list.push(value);
    else executions.set(value.documentId, [value]);
  }
  for (const document of documents) {
    if (document.kind !== "http" && document.kind !== "graphql") continue;
    let newest: { at: number; response: unknown } | undefined;
    for (const value of executions.get(document.id) ?? []) {
      const response = parseStoredResponse(value.response);
      if (!response) continue;
      const at = exchangeStartedAt(response) ?? 0;
      if (!newest || at > newest.at) newest = { at, response };
    }
    document.lastResponse = newest?.response ?? null;
  }
}

/** The documents in the order the stored layout gives them; the rest after them as they came. */
function inStoredOrder(documents: WorkspaceDocument[], ui: Workspace["ui"]): WorkspaceDocument[] {
  // The stored layout's lists are read only when they are lists; normalizing mends the rest.
  const listOf = (value: unknown): string[] => (Array.isArray(value) ? (value as string[]) : []);
  const itemOrder = listOf(ui.sidebarItemOrder);
  const order = itemOrder.length > 0 ? itemOrder : listOf(ui.documentOrder);
  const positions = new Map<string, number>();
  for (const [i, docId] of order.entries()) if (!positions.has(docId)) positions.set(docId, i);
  const position = (docId: string) => positions.get(docId) ?? Number.MAX_SAFE_INTEGER;
  return documents
    .map((d, i) => ({ d, i }))
    .sort((a, b) => position(a.d.id) - position(b.d.id) || a.i - b.i)
    .map(({ d }) => d);
}
