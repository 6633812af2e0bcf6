// Splitting an in-memory workspace into its project (shared files), its local records (this
// machine only) and its secrets. Secret values never reach a file or a record: both hold
// references, and the values live in the secure store.
import { parseStoredResponse, exchangeStartedAt, sourceExchangeOf } from "@/model/request-defaults";
import { encodeFiles, type AttachmentRecord } from "./attachments";
import type { AuthRuntime } from "./auth-runtime";
import {
  isDocumentDirty,
  type ExtensionDocument,
  type RequestDocument,
  type Workspace,
  type WorkspaceDocument,
} from "@/model/workspace";
import { requestResourceOf } from "./request-resources";
import {
  authDefinitionOf,
  authProfileHash,
  extensionResourceOf,
  isSecretHeaderName,
  schemaHash,
  schemaResourceOf,
} from "./schema-resources";
import type { Project, Resource } from "@/model/schema";
import {
  authConfigOf,
  boundForSave,
  sealSecrets,
  secretReference,
  SECRET_PLACEHOLDER,
  storeSecret,
  variableConfigOf,
  secretOwnerId,
  writeSecretGrants,
  type SecretCache,
} from "./secrets";
import { loadYaml, writeResourceYaml } from "./yaml";
import { validResource } from "./validate";
import { sha256Hex } from "@/lib/digest";
import type { LocalRecord } from "./stored-records";

type Plain = Record<string, unknown>;

/** The longest saved definition whose editor a document's session record caches. */
export const SESSION_CACHE_CHARACTERS = 1024 * 1024;

/** The digest of each resource a large draft was made from or compared with, by the resource. */
const baseDigests = new WeakMap<Resource, Promise<string>>();

/**
 * What a large request's draft holds of the definition it was made from: where it lives in no
 * folder. Every load and every save of such a draft asks for it, and writing the text of a
 * request of tens of MiB takes seconds: worked out once per resource, and for one in no folder
 * from the very text its file is written with.
 */
export function draftBaseDigest(resource: Resource): Promise<string> {
  const known = baseDigests.get(resource);
  if (known) return known;
  const { folderId, ...placed } = resource;
  const digest = sha256Hex(writeResourceYaml(folderId === undefined ? validResource(resource) : placed));
  baseDigests.set(resource, digest);
  return digest;
}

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
    await writeSecretGrants(cache, boundForSave(profile.value), fileForm.config, secretOwnerId(id, "auth", profile.id));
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
    const part = await splitDocument(document, cache, id);
    resources.push(...part.resources);
    local.push(...part.local);
    Object.assign(assets, part.assets);
    for (const [attachmentId, record] of part.attachments) attachments.set(attachmentId, record);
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

/** What one document maps to: its resource, its records and the files they refer to. */
interface DocumentSplit {
  resources: Resource[];
  local: LocalRecord[];
  assets: Record<string, string>;
  attachments: Map<string, AttachmentRecord>;
}

/**
 * Documents are immutable values: one that is the same object as at an earlier save, in the same
 * workspace, maps to the same output, as long as that output depended on nothing else. A
 * document whose mapping asked the secure store anything, or carried files, is mapped again
 * every time (the store may have changed since), so only plain documents are remembered.
 */
const documentSplits = new WeakMap<object, { workspaceId: string; split: DocumentSplit }>();

/**
 * Remembers what a request the load assembled maps to while it is as read: the resource it was
 * read from and the session record it was assembled with (none when the store holds none). A
 * project's first save after its load then maps only what changed since, not every document.
 * Only a request that maps to nothing else qualifies: saved, without a draft, an asset file or
 * a credential of its own (whose mapping asks the secure store).
 */
export function rememberAsRead(
  document: WorkspaceDocument,
  workspaceId: string,
  resource: Resource,
  session: LocalRecord | undefined,
): void {
  if (!savedSideMaps(document, resource)) return;
  savedSides.set(document.savedRequest!, { workspaceId, resource, placed: placementOf(document) });
  if (document.request.auth.type !== document.savedRequest!.auth.type) return;
  const split: DocumentSplit = {
    resources: [resource],
    local: session ? [session] : [],
    assets: {},
    attachments: new Map(),
  };
  documentSplits.set(document, { workspaceId, split });
}

/**
 * The saved side of each request a load took as read, by the very object the document holds,
 * with the resource it was read from and where the document stood then. While the user only
 * edits a draft, that object stays as it is, and the file's own resource is what the saved side
 * maps to: mapped anew, a file another program wrote (a query kept in `params`, a folder named
 * by its directory, its keys in another order) would come out in this program's form, and the
 * save would rewrite a file the user never saved. The user's save, rename or move gives another
 * saved side or place, which is mapped anew and written.
 */
const savedSides = new WeakMap<object, { workspaceId: string; resource: Resource; placed: string }>();

/** The parts of a request's resource that the document holds beside its saved request. */
const placementOf = (document: RequestDocument) =>
  JSON.stringify([
    document.kind,
    document.name,
    document.description ?? "",
    document.folderId ?? "",
    document.origin ?? null,
  ]);

/** The resource a request's saved side was read from, while it and its place are as read. */
function savedSideAsRead(document: RequestDocument, workspaceId: string): Resource | undefined {
  const saved = document.savedRequest;
  const known = saved ? savedSides.get(saved) : undefined;
  if (!known || known.workspaceId !== workspaceId || known.resource.id !== document.id) return undefined;
  return known.placed === placementOf(document) ? known.resource : undefined;
}

function savedSideMaps(document: WorkspaceDocument, resource: Resource): document is RequestDocument {
  if ((document.kind !== "http" && document.kind !== "graphql") || !document.saved) return false;
  if (resource.kind !== "http" && resource.kind !== "graphql") return false;
  if (resource.auth.type !== "none" && resource.auth.type !== "inherit") return false;
  if (!document.savedRequest || document.savedRequest.auth.type !== resource.auth.type) return false;
  const body = resource.body;
  if (body.type === "binary") return false;
  if ((body.type === "form-data" || body.type === "url-encoded") && body.fields.some((f) => f.file !== undefined))
    return false;
  return true;
}

/** What one document of a workspace maps to alone: its resources and its own records. */
export async function splitDocumentOf(
  document: WorkspaceDocument,
  cache: SecretCache,
  workspaceId: string,
): Promise<{ resources: Resource[]; local: LocalRecord[] }> {
  await loadYaml();
  const { resources, local } = await splitDocument(document, cache, workspaceId);
  return { resources, local };
}

async function splitDocument(document: WorkspaceDocument, cache: SecretCache, id: string): Promise<DocumentSplit> {
  const remembered = documentSplits.get(document);
  if (remembered && remembered.workspaceId === id) return remembered.split;
  let asked = 0;
  const watched: SecretCache = {
    get: (reference) => ((asked += 1), cache.get(reference)),
    set: (reference, value) => ((asked += 1), cache.set(reference, value)),
    delete: (reference) => ((asked += 1), cache.delete(reference)),
    exists: (reference) => ((asked += 1), cache.exists(reference)),
  };
  const split = await mapDocument(document, watched, id);
  if (asked === 0 && split.attachments.size === 0 && Object.keys(split.assets).length === 0)
    documentSplits.set(document, { workspaceId: id, split });
  return split;
}

async function mapDocument(document: WorkspaceDocument, cache: SecretCache, id: string): Promise<DocumentSplit> {
  const resources: Resource[] = [];
  const local: LocalRecord[] = [];
  const assets: Record<string, string> = {};
  const attachments = new Map<string, AttachmentRecord>();
  const session: Plain = { ui: document.ui, createdAt: document.createdAt, updatedAt: document.updatedAt };
  if (document.kind === "http" || document.kind === "graphql") {
    const resource = document.saved
      ? (savedSideAsRead(document, id) ?? (await requestResourceOf(document, cache, id, assets)))
      : null;
    if (resource) resources.push(resource);
    // Written as the project's validation hands the resource on to the file it is saved in:
    // the save writes its text once for both.
    const definition = resource ? writeResourceYaml(validResource(resource)) : null;
    const large = definition !== null && definition.length > SESSION_CACHE_CHARACTERS;
    if (!document.saved || isDocumentDirty(document)) {
      // The draft of a large saved request holds the edited request alone: its saved side is
      // the file's, which the load takes once the digest of the definition the draft was
      // made from matches the file (a draft of both sides would hold the text three times,
      // more than one save can write).
      const { savedRequest: _saved, ...edited } = document;
      const draft = large
        ? { ...edited, lastResponse: null, sentAt: null, base: null, baseDigest: await draftBaseDigest(resource!) }
        : { ...document, lastResponse: null, sentAt: null, base: resource };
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
    // The editor as saved is cached with the definition it was saved from, so that the load
    // can take it instead of rebuilding it from the file. Above a size the cache would double
    // a large document in every save of its session; the load then rebuilds the editor from
    // the file, as it does whenever the two differ.
    if (resource && definition !== null && !large) {
      session.definition = definition;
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
  return { resources, local, assets, attachments };
}
