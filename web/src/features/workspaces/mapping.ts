// Splitting an in-memory workspace into its project (shared files), its local records (this
// machine only) and its secrets, and assembling it back. Secret values never reach a file or
// a record: both hold references, and the values live in the secure store.
import { z } from "zod";
import { createDefaultAuth, normalizeAuth, type AuthRecord, type OAuthToken } from "@/features/auth/defaults";
import {
  createEmptyBody,
  parseStoredResponse,
  exchangeStartedAt,
  sourceExchangeOf,
  type FormRow,
} from "@/features/requests/defaults";
import { sha256Hex } from "@/lib/digest";
import { isObject } from "@/lib/guards";
import { base64ByteLength, base64ToBytes, bytesToBase64 } from "@/lib/base64";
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
  type RequestDocument,
  type SchemaDocument,
  type Variable,
  type Workspace,
  type WorkspaceDocument,
} from "./model";
import { normalizeWorkspace } from "./normalize";
import {
  SECRET_REFERENCE_SCHEMA,
  SECRET_VALUE_SCHEMA,
  VARIABLE_SCHEMA,
  type AuthConfig,
  type BodyConfig,
  type FileReference,
  type Project,
  type RequestResource,
  type Resource,
  type SchemaResource,
  type SecretValue,
  type VariableConfig,
} from "./schema";
import { writeResourceYaml } from "./yaml";

/** The part of the secure value cache the mapping uses. */
export interface SecretCache {
  get(reference: string): Promise<string | null>;
  set(reference: string, value: string): Promise<void>;
  delete(reference: string): Promise<void>;
  exists(reference: string): Promise<boolean>;
}

export interface LocalRecord {
  table: string;
  id: string;
  value: unknown;
}

export type AttachmentLoader = (workspaceId: string, attachmentId: string) => Promise<Uint8Array>;

export const ATTACHMENT_DAMAGED = "A local request attachment is missing or damaged.";
export const ASSET_MISSING = "A request attachment is missing from the project directory.";
export const DRAFT_CONFLICT =
  "A saved request changed on disk while it has local edits. Local edits are preserved; resolve or restore the external change before reloading.";
export const AUTH_DEFINITION_MISSING = "Workspace authentication definition is missing.";
export const AUTH_STATE_DAMAGED = "Unsupported or damaged workspace auth state. Existing data has not been changed.";

type Plain = Record<string, unknown>;
const isFile = (v: unknown): v is File => typeof File !== "undefined" && v instanceof File;

// Secrets

export function secretReference(workspaceId: string, path: string, key: string): string {
  const reference = `yorl/${workspaceId}/${path}/${key}`;
  const result = SECRET_REFERENCE_SCHEMA.safeParse(reference);
  if (!result.success) throw new Error(result.error.issues[0]?.message ?? "Invalid secret reference");
  return reference;
}

export async function storeSecret(
  cache: SecretCache,
  reference: string,
  value: string,
  mode: "secret" | "plain" = "secret",
): Promise<SecretValue> {
  if (mode === "plain") return { kind: "plain", value };
  const stored = await cache.get(reference);
  if (value !== "" && value !== stored) await cache.set(reference, value);
  else if (value === "" && stored !== null) await cache.delete(reference);
  return { kind: "secret", ref: reference };
}

export async function resolveSecretValue(cache: SecretCache, value: SecretValue): Promise<string> {
  return value.kind === "plain" ? value.value : ((await cache.get(value.ref)) ?? "");
}

const TEMPLATE = /\{\{[^{}]+\}\}/;
type Slot = "bearer" | "password" | "api-key" | "client-secret";

async function authConfigOf(
  auth: AuthRecord,
  cache: SecretCache,
  workspaceId: string,
  path: string,
  bearerMode?: "secret" | "plain",
): Promise<AuthConfig> {
  const slot = (name: Slot, value: string, mode?: "secret" | "plain") =>
    storeSecret(
      cache,
      auth.secretRefs?.[name] ?? secretReference(workspaceId, path, name),
      value,
      mode ?? (TEMPLATE.test(value) ? "plain" : "secret"),
    );
  switch (auth.type) {
    case "inherit":
      return {
        type: "inherit",
        ...(auth.inherit.source === "schema" ? { source: "schema" as const } : {}),
        ...(auth.inherit.profileId ? { profileId: auth.inherit.profileId } : {}),
      };
    case "bearer":
      return {
        type: "bearer",
        token: await slot("bearer", auth.bearer.token, bearerMode ?? auth.credentialStorage?.bearer),
        prefix: auth.bearer.prefix,
      };
    case "basic":
      return { type: "basic", username: auth.basic.username, password: await slot("password", auth.basic.password) };
    case "api-key":
      return {
        type: "api-key",
        name: auth.apiKey.name,
        placement: auth.apiKey.placement,
        value: await slot("api-key", auth.apiKey.value),
      };
    case "oauth2": {
      const o = auth.oauth2;
      return {
        type: "oauth2",
        grantType: o.grantType,
        tokenUrl: o.tokenUrl,
        clientId: o.clientId,
        clientSecret: await slot("client-secret", o.clientSecret),
        ...(o.authorizationUrl ? { authorizationUrl: o.authorizationUrl } : {}),
        ...(o.scopes ? { scopes: o.scopes } : {}),
        ...(o.redirectUri ? { redirectUri: o.redirectUri } : {}),
        clientAuthentication: o.clientAuthentication,
        autoRefresh: o.autoRefresh,
      };
    }
    default:
      return { type: "none" };
  }
}

async function authOf(config: AuthConfig, cache: SecretCache): Promise<AuthRecord> {
  const auth = createDefaultAuth();
  auth.type = config.type;
  const refs: NonNullable<AuthRecord["secretRefs"]> = {};
  const read = async (name: Slot, value: SecretValue) => {
    if (value.kind === "secret") refs[name] = value.ref;
    return resolveSecretValue(cache, value);
  };
  switch (config.type) {
    case "inherit":
      auth.inherit = {
        source: config.source ?? "workspace",
        ...(config.profileId ? { profileId: config.profileId } : {}),
      };
      break;
    case "bearer":
      auth.bearer = { token: await read("bearer", config.token), prefix: config.prefix };
      auth.credentialStorage = { bearer: config.token.kind };
      break;
    case "basic":
      auth.basic = { username: config.username, password: await read("password", config.password) };
      break;
    case "api-key":
      auth.apiKey = { name: config.name, placement: config.placement, value: await read("api-key", config.value) };
      break;
    case "oauth2": {
      const { type: _type, clientSecret, ...rest } = config;
      auth.oauth2 = { ...auth.oauth2, ...rest, clientSecret: await read("client-secret", clientSecret), token: null };
      break;
    }
  }
  if (Object.keys(refs).length > 0) auth.secretRefs = refs;
  return auth;
}

async function variableConfigOf(
  variable: Variable,
  cache: SecretCache,
  workspaceId: string,
  path: string,
): Promise<VariableConfig> {
  const common = { id: variable.id, name: variable.name, enabled: variable.enabled, sensitive: variable.sensitive };
  if (variable.kind === "static") {
    if (!variable.sensitive) return { ...common, kind: "static", value: variable.value ?? "" };
    const reference = variable.secretRef ?? secretReference(workspaceId, path, variable.id);
    if (variable.loaded === false && variable.secretRef)
      return { ...common, kind: "static", secretRef: variable.secretRef };
    const stored = await storeSecret(cache, reference, variable.value ?? "");
    return { ...common, kind: "static", secretRef: (stored as { ref: string }).ref };
  }
  if (variable.kind === "dynamic-request") {
    return {
      ...common,
      kind: "dynamic-request",
      documentId: variable.documentId,
      expression: variable.expression,
      language: variable.language,
      refresh: variable.refresh,
      ...(variable.cacheTtlSeconds !== undefined ? { cacheTtlSeconds: variable.cacheTtlSeconds } : {}),
      environment: variable.environment,
    };
  }
  return { ...common, sensitive: true, kind: "external-secret", provider: variable.provider, key: variable.key };
}

async function variableOf(config: VariableConfig, cache: SecretCache, load: boolean): Promise<Variable> {
  if (config.kind !== "static") return { ...config };
  if (config.sensitive) {
    const value = load && config.secretRef ? ((await cache.get(config.secretRef)) ?? "") : "";
    return { ...config, value, loaded: load };
  }
  return { ...config, value: config.value ?? "" };
}

const SECRET_PLACEHOLDER = "__yorlSecret";

/** Replaces secret rows and auth secrets inside a record value by secret placeholders. */
export async function sealSecrets(
  value: unknown,
  cache: SecretCache,
  workspaceId: string,
  path: string,
): Promise<unknown> {
  if (Array.isArray(value)) {
    const result: unknown[] = [];
    for (const [index, item] of value.entries())
      result.push(await sealSecrets(item, cache, workspaceId, `${path}/${index}`));
    return result;
  }
  if (!isObject(value) || isFile(value)) return value;
  const seal = async (key: string, secret: string) => ({
    [SECRET_PLACEHOLDER]: await storeSecret(cache, secretReference(workspaceId, path, key), secret),
  });
  if (value.secret === true && typeof value.value === "string" && typeof value.name === "string") {
    return { ...value, value: await seal("value", value.value) };
  }
  if ("bearer" in value && "oauth2" in value && "inherit" in value) {
    const copy = cloneShallowGroups(value);
    for (const [group, field] of [
      ["bearer", "token"],
      ["basic", "password"],
      ["apiKey", "value"],
      ["oauth2", "clientSecret"],
    ] as const) {
      const holder = copy[group];
      if (isObject(holder) && typeof holder[field] === "string" && holder[field] !== "") {
        holder[field] = await seal(`${group}/${field}`, holder[field]);
      }
    }
    const oauth2 = copy.oauth2;
    if (isObject(oauth2) && isObject(oauth2.token)) {
      const token = { ...oauth2.token };
      for (const field of ["accessToken", "refreshToken"]) {
        if (typeof token[field] === "string") token[field] = await seal(`oauth2/${field}`, token[field]);
      }
      oauth2.token = token;
    }
    return copy;
  }
  const result: Plain = {};
  for (const [key, item] of Object.entries(value))
    result[key] = await sealSecrets(item, cache, workspaceId, `${path}/${key}`);
  return result;
}

function cloneShallowGroups(value: Plain): Plain {
  const copy: Plain = { ...value };
  for (const group of ["bearer", "basic", "apiKey", "oauth2"])
    if (isObject(copy[group])) copy[group] = { ...copy[group] };
  return copy;
}

export async function revealSecrets(value: unknown, cache: SecretCache): Promise<unknown> {
  if (Array.isArray(value)) return Promise.all(value.map((item) => revealSecrets(item, cache)));
  if (!isObject(value) || isFile(value)) return value;
  const keys = Object.keys(value);
  if (keys.length === 1 && keys[0] === SECRET_PLACEHOLDER) {
    const parsed = SECRET_VALUE_SCHEMA.safeParse(value[SECRET_PLACEHOLDER]);
    return parsed.success ? resolveSecretValue(cache, parsed.data) : "";
  }
  const result: Plain = {};
  for (const [key, item] of Object.entries(value)) result[key] = await revealSecrets(item, cache);
  return result;
}

// Attachments

export interface AttachmentRecord {
  version: 1;
  name: string;
  type: string;
  lastModified: number;
  size: number;
  base64?: string;
  native?: true;
}

const nativeFiles = new WeakMap<File, { workspaceId: string; attachmentId: string }>();
const attachmentIds = new WeakMap<File, Promise<{ id: string; digest: string; record: AttachmentRecord }>>();

class NativeAttachmentFile extends File {
  private loaded: Promise<Uint8Array> | undefined;
  constructor(
    record: AttachmentRecord,
    private readonly load: () => Promise<Uint8Array>,
  ) {
    super([], record.name, { type: record.type, lastModified: record.lastModified });
    Object.defineProperty(this, "size", { value: record.size });
  }
  private read(): Promise<Uint8Array> {
    this.loaded ??= this.load();
    return this.loaded;
  }
  override async arrayBuffer(): Promise<ArrayBuffer> {
    const bytes = await this.read();
    return bytes.slice().buffer;
  }
  override async text(): Promise<string> {
    return new TextDecoder().decode(await this.read());
  }
}

export function nativeAttachmentOf(file: File): { workspaceId: string; attachmentId: string } | undefined {
  return nativeFiles.get(file);
}

async function fileBytes(file: Blob): Promise<Uint8Array> {
  if (typeof file.arrayBuffer === "function") return new Uint8Array(await file.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(new Error(ATTACHMENT_DAMAGED));
    reader.readAsArrayBuffer(file);
  });
}

const SLICE = 196_608;

async function base64Of(bytes: Uint8Array): Promise<string> {
  if (bytes.length < 1_048_576) return bytesToBase64(bytes);
  let text = "";
  for (let offset = 0; offset < bytes.length; offset += SLICE) {
    text += bytesToBase64(bytes.subarray(offset, offset + SLICE));
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  return text;
}

function attachmentOf(file: File): Promise<{ id: string; digest: string; record: AttachmentRecord }> {
  let known = attachmentIds.get(file);
  if (!known) {
    known = (async () => {
      const bytes = await fileBytes(file);
      const digest = await sha256Hex(bytes);
      const descriptor = await sha256Hex(JSON.stringify([file.name, file.type, file.lastModified, digest]));
      const record: AttachmentRecord = {
        version: 1,
        name: file.name,
        type: file.type,
        lastModified: file.lastModified,
        size: bytes.length,
        base64: await base64Of(bytes),
      };
      return { id: `${digest}-${descriptor.slice(0, 16)}`, digest, record };
    })();
    attachmentIds.set(file, known);
  }
  return known;
}

export async function encodeFiles(value: unknown, map?: Map<string, AttachmentRecord>): Promise<unknown> {
  if (isFile(value)) {
    const native = nativeAttachmentOf(value);
    if (native && map) {
      map.set(native.attachmentId, {
        version: 1,
        native: true,
        name: value.name,
        type: value.type,
        lastModified: value.lastModified,
        size: value.size,
      });
      return { __yorlFileRef: native.attachmentId };
    }
    const { id, record } = await attachmentOf(value);
    if (map) {
      map.set(id, record);
      return { __yorlFileRef: id };
    }
    return { __yorlFile: record };
  }
  if (Array.isArray(value)) return Promise.all(value.map((item) => encodeFiles(item, map)));
  if (!isObject(value)) return value;
  const result: Plain = {};
  for (const [key, item] of Object.entries(value)) result[key] = await encodeFiles(item, map);
  return result;
}

function decodeAttachment(
  record: unknown,
  id: string | undefined,
  workspaceId: string,
  loader?: AttachmentLoader,
): File {
  if (
    !isObject(record) ||
    record.version !== 1 ||
    typeof record.name !== "string" ||
    typeof record.type !== "string" ||
    typeof record.lastModified !== "number"
  ) {
    throw new Error(ATTACHMENT_DAMAGED);
  }
  if (record.native === true) {
    const size = record.size;
    if (id === undefined || !loader || typeof size !== "number" || !Number.isSafeInteger(size) || size < 0)
      throw new Error(ATTACHMENT_DAMAGED);
    const file = new NativeAttachmentFile(record as unknown as AttachmentRecord, () => loader(workspaceId, id));
    nativeFiles.set(file, { workspaceId, attachmentId: id });
    return file;
  }
  if (typeof record.base64 !== "string") throw new Error(ATTACHMENT_DAMAGED);
  if (record.size !== undefined && record.size !== base64ByteLength(record.base64)) throw new Error(ATTACHMENT_DAMAGED);
  let bytes: Uint8Array;
  try {
    bytes = base64ToBytes(record.base64);
  } catch {
    throw new Error(ATTACHMENT_DAMAGED);
  }
  return new File([bytes as BlobPart], record.name, { type: record.type, lastModified: record.lastModified });
}

export function decodeFiles(
  value: unknown,
  records: Map<string, unknown>,
  workspaceId: string,
  loader?: AttachmentLoader,
): unknown {
  if (Array.isArray(value)) return value.map((item) => decodeFiles(item, records, workspaceId, loader));
  if (!isObject(value) || isFile(value)) return value;
  const keys = Object.keys(value);
  if (keys.length === 1 && keys[0] === "__yorlFileRef" && typeof value.__yorlFileRef === "string") {
    return decodeAttachment(records.get(value.__yorlFileRef), value.__yorlFileRef, workspaceId, loader);
  }
  if (keys.length === 1 && keys[0] === "__yorlFile")
    return decodeAttachment(value.__yorlFile, undefined, workspaceId, loader);
  const result: Plain = {};
  for (const [key, item] of Object.entries(value)) result[key] = decodeFiles(item, records, workspaceId, loader);
  return result;
}

// Requests

async function fileReferenceOf(file: File, assets: Record<string, string>): Promise<FileReference> {
  const { digest, record } = await attachmentOf(file);
  assets[`assets/${digest}.bin`] = record.base64 ?? "";
  return { id: digest, name: file.name, mediaType: file.type };
}

async function requestResourceOf(
  document: RequestDocument,
  cache: SecretCache,
  workspaceId: string,
  assets: Record<string, string>,
): Promise<RequestResource> {
  const request = document.savedRequest ?? document.request;
  const b = request.body;
  let body: BodyConfig;
  if (b.type === "json" || b.type === "xml" || b.type === "text") body = { type: b.type, data: b[b.type] };
  else if (b.type === "binary")
    body = { type: "binary", file: b.binary ? await fileReferenceOf(b.binary.file, assets) : null };
  else if (b.type === "form-data" || b.type === "url-encoded") {
    const rows: FormRow[] = b.type === "form-data" ? b.formData : b.urlEncoded;
    const fields = [];
    for (const row of rows) {
      if (row.key === "" && row.value === "" && !row.attachment) continue;
      fields.push({
        name: row.key,
        value: row.value,
        enabled: row.enabled,
        ...(row.attachment ? { file: await fileReferenceOf(row.attachment, assets) } : {}),
        ...(row.contentType ? { contentType: row.contentType } : {}),
      });
    }
    body = { type: b.type, fields };
  } else body = { type: "none" };
  const rows = (list: Array<{ key?: string; name?: string; value: string; enabled: boolean; readOnly?: boolean }>) =>
    list
      .filter((r) => !r.readOnly && ((r.name ?? "") !== "" || (r.key ?? "") !== "" || r.value !== ""))
      .map((r) => ({ name: r.name || r.key || "", value: r.value, enabled: r.enabled }));
  const excluded = Object.entries(request.workspace.headerOverrides)
    .filter(([, on]) => on === false)
    .map(([id]) => id)
    .sort();
  const overrides =
    !request.workspace.headersEnabled || !request.workspace.authEnabled || !request.useCookieJar || excluded.length > 0
      ? {
          headers: request.workspace.headersEnabled,
          auth: request.workspace.authEnabled,
          excludedHeaderIds: excluded,
          cookies: request.useCookieJar,
        }
      : undefined;
  const resource: Plain = {
    id: document.id,
    name: document.name,
    ...(document.description ? { description: document.description } : {}),
    ...(document.folderId ? { folderId: document.folderId } : {}),
    ...(document.origin ? { origin: document.origin } : {}),
    ...(request.tracing ? { tracing: request.tracing } : {}),
    ...(request.settings ? { settings: request.settings } : {}),
    ...(request.tracePropagation ? { tracePropagation: request.tracePropagation } : {}),
    method: request.method,
    url: request.url,
    ...(request.documentation ? { documentation: request.documentation } : {}),
    params: rows(request.params),
    pathParams: rows(request.pathParams),
    headers: rows(request.headers),
    body,
    auth: await authConfigOf(request.auth, cache, workspaceId, `requests/${document.id}/saved`),
    ...(request.environmentId ? { environmentId: request.environmentId } : {}),
    ...(overrides ? { overrides } : {}),
    kind: document.kind,
  };
  if (document.kind === "graphql" && request.graphql) {
    const g = request.graphql;
    resource.graphql = {
      query: g.query,
      variables: g.variables,
      ...(g.operationName ? { operation: g.operationName } : {}),
      ...(g.schemaId ? { schemaId: g.schemaId } : {}),
    };
  }
  return resource as unknown as RequestResource;
}

async function requestDocumentOf(
  resource: RequestResource,
  cache: SecretCache,
  files: Record<string, string>,
): Promise<RequestDocument> {
  const fileOf = (reference: FileReference): File => {
    const base64 = files[`assets/${reference.id}.bin`];
    if (base64 === undefined) throw new Error(ASSET_MISSING);
    return decodeAttachment(
      { version: 1, name: reference.name, type: reference.mediaType, lastModified: 0, base64 },
      undefined,
      "",
    );
  };
  const body = createEmptyBody();
  body.type = resource.body.type;
  const config = resource.body;
  if (config.type === "json" || config.type === "xml" || config.type === "text") body[config.type] = config.data;
  else if (config.type === "binary" && config.file) {
    const file = fileOf(config.file);
    body.binary = { file, name: file.name, size: file.size, mimeType: file.type };
  } else if (config.type === "form-data" || config.type === "url-encoded") {
    const rows: FormRow[] = config.fields.map((field, index) => ({
      id: `field-${index + 1}`,
      key: field.name,
      value: field.value,
      enabled: field.enabled,
      fieldType: field.file ? "file" : "text",
      attachment: field.file ? fileOf(field.file) : null,
      contentType: field.contentType ?? "",
    }));
    rows.push({
      id: "field-empty",
      key: "",
      value: "",
      enabled: false,
      fieldType: "text",
      attachment: null,
      contentType: "",
    });
    if (config.type === "form-data") body.formData = rows;
    else body.urlEncoded = rows;
  }
  const overrides = resource.overrides;
  const request: Request = {
    method: resource.method,
    url: resource.url,
    documentation: resource.documentation ?? "",
    auth: await authOf(resource.auth, cache),
    ...(resource.tracing ? { tracing: resource.tracing } : {}),
    ...(resource.settings ? { settings: resource.settings } : {}),
    ...(resource.tracePropagation ? { tracePropagation: resource.tracePropagation } : {}),
    ...(resource.environmentId ? { environmentId: resource.environmentId } : {}),
    params: [
      ...resource.params.map((r, i) => ({ id: `param-${i + 1}`, key: r.name, value: r.value, enabled: r.enabled })),
      { id: "param-empty", key: "", value: "", enabled: false },
    ],
    pathParams: resource.pathParams.map((r, i) => ({
      id: `path-param-${i + 1}`,
      key: r.name,
      value: r.value,
      enabled: r.enabled,
    })),
    headers: [
      ...resource.headers.map((r, i) => ({ id: `header-${i + 1}`, name: r.name, value: r.value, enabled: r.enabled })),
      { id: "header-empty", name: "", value: "", enabled: false },
    ],
    body,
    useCookieJar: overrides?.cookies ?? true,
    workspace: {
      headersEnabled: overrides?.headers ?? true,
      authEnabled: overrides?.auth ?? true,
      headerOverrides: Object.fromEntries((overrides?.excludedHeaderIds ?? []).map((id) => [id, false])),
    },
  };
  if (resource.kind === "graphql") {
    const g = resource.graphql;
    request.graphql = {
      query: g.query,
      variables: g.variables,
      operationName: g.operation ?? "",
      ...(g.schemaId ? { schemaId: g.schemaId } : {}),
    };
  }
  const at = new Date().toISOString();
  return {
    id: resource.id,
    kind: resource.kind,
    name: resource.name,
    ...(resource.description !== undefined ? { description: resource.description } : {}),
    ...(resource.folderId !== undefined ? { folderId: resource.folderId } : {}),
    ...(resource.origin ? { origin: resource.origin } : {}),
    saved: true,
    createdAt: at,
    updatedAt: at,
    request,
    savedRequest: cloneWithFiles(request),
    lastResponse: null,
    sentAt: null,
    ui: { requestSection: resource.kind === "graphql" ? "gql-query" : "query" },
  };
}

// Schema connections

const SECRET_HEADER = /^(authorization|cookie|api[-_]?key|token|secret)$/i;

async function schemaResourceOf(
  document: SchemaDocument,
  cache: SecretCache,
  workspaceId: string,
): Promise<SchemaResource> {
  const auth = await authConfigOf(document.auth, cache, workspaceId, `schemas/${document.id}`, "secret");
  const introspectionHeaders = [];
  for (const header of document.introspectionHeaders) {
    const mode = header.secret || SECRET_HEADER.test(header.name) ? "secret" : "plain";
    introspectionHeaders.push({
      id: header.id,
      name: header.name,
      value: await storeSecret(
        cache,
        secretReference(workspaceId, `schemas/${document.id}/headers`, header.id),
        header.value,
        mode,
      ),
      enabled: header.enabled,
    });
  }
  const s = document.schemaSource;
  const source: SchemaResource["source"] =
    s?.type === "registry"
      ? s
      : s?.type === "sdl-file" || s?.type === "introspection-json"
        ? { type: s.type, ...(s.location ? { location: s.location } : {}) }
        : document.source === "file"
          ? { type: "sdl-file", location: document.sourceLabel }
          : { type: "introspection" };
  return {
    id: document.id,
    kind: "schema",
    name: document.name,
    ...(document.description ? { description: document.description } : {}),
    source,
    endpoint: document.endpoint,
    auth,
    introspectionHeaders,
    pin: document.pinned !== false,
    ...(document.pinned && document.sdl !== "" ? { pinnedSdl: document.sdl } : {}),
  };
}

async function schemaHash(resource: SchemaResource): Promise<string> {
  return sha256Hex(
    JSON.stringify({
      endpoint: resource.endpoint,
      source: resource.source,
      auth: resource.auth,
      introspectionHeaders: resource.introspectionHeaders,
    }),
  );
}

function extensionResourceOf(document: ExtensionDocument): Resource {
  return {
    id: document.id,
    kind: "extension",
    name: document.name,
    ...(document.description ? { description: document.description } : {}),
    ...(document.folderId ? { folderId: document.folderId } : {}),
    extensionType: document.extensionType,
    configVersion: document.savedConfigVersion ?? document.configVersion,
    config: (document.savedConfig ?? document.config) as Record<string, never>,
  };
}

// Auth runtime

const AUTH_RUNTIME_SCHEMA = z.strictObject({
  version: z.literal(1),
  entries: z.array(
    z.strictObject({
      id: z.string(),
      definitionHash: z.string(),
      oauthToken: z
        .strictObject({
          accessToken: SECRET_VALUE_SCHEMA,
          refreshToken: SECRET_VALUE_SCHEMA.optional(),
          tokenType: z.literal("Bearer").optional(),
          obtainedAt: z.number().optional(),
          expiresAt: z.number().optional(),
          scope: z.string().optional(),
        })
        .optional(),
    }),
  ),
});
export type AuthRuntime = z.infer<typeof AUTH_RUNTIME_SCHEMA>;

export function readAuthRuntime(value: unknown, workspaceId: string): AuthRuntime {
  if (value === undefined || value === null) return { version: 1, entries: [] };
  const parsed = AUTH_RUNTIME_SCHEMA.safeParse(value);
  if (!parsed.success) throw new Error(AUTH_STATE_DAMAGED);
  const prefix = `yorl/${workspaceId}/`;
  for (const entry of parsed.data.entries) {
    for (const token of [entry.oauthToken?.accessToken, entry.oauthToken?.refreshToken]) {
      if (token?.kind === "secret" && !token.ref.startsWith(prefix)) throw new Error(AUTH_STATE_DAMAGED);
    }
  }
  if (new Set(parsed.data.entries.map((e) => e.id)).size !== parsed.data.entries.length)
    throw new Error(AUTH_STATE_DAMAGED);
  return parsed.data;
}

// Global variables

export const GLOBAL_WORKSPACE_ID = "__global__";

export async function writeGlobalVariables(variables: Variable[], cache: SecretCache): Promise<VariableConfig[]> {
  const result = [];
  for (const variable of variables) {
    if (variable.name.trim() !== "") result.push(await variableConfigOf(variable, cache, "global", "variables"));
  }
  return result;
}

export async function readGlobalVariables(stored: unknown, cache: SecretCache): Promise<Variable[]> {
  const parsed = z.array(VARIABLE_SCHEMA).safeParse(stored ?? []);
  if (!parsed.success) throw new Error("Global variable names and identifiers must be unique.");
  const list = parsed.data;
  const names = list.map((v) => v.name.trim());
  if (new Set(names).size !== names.length || new Set(list.map((v) => v.id)).size !== list.length) {
    throw new Error("Global variable names and identifiers must be unique.");
  }
  if (list.some((v) => v.kind !== "static")) throw new Error("Global variables must be static.");
  return Promise.all(list.map((v) => variableOf(v, cache, true)));
}

// Splitting and assembling

export interface SplitResult {
  project: Project;
  local: LocalRecord[];
  assets: Record<string, string>;
}

export async function splitWorkspace(input: Workspace, cache: SecretCache): Promise<SplitResult> {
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
    if (token) {
      const path = `auth-runtime/${profile.id}`;
      runtimeEntries.push({
        id: profile.id,
        definitionHash: await sha256Hex(JSON.stringify(fileForm)),
        oauthToken: {
          tokenType: "Bearer",
          obtainedAt: token.obtainedAt,
          ...(token.expiresAt !== undefined ? { expiresAt: token.expiresAt } : {}),
          ...(token.scope !== undefined ? { scope: token.scope } : {}),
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
            secret: h.secret || SECRET_HEADER.test(h.name),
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
          authDefinition: JSON.stringify(resource.auth),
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

export async function assembleWorkspace(
  project: Project,
  local: LocalRecord[],
  cache: SecretCache,
  files: Record<string, string>,
  loader?: AttachmentLoader,
): Promise<Workspace> {
  const manifest = project.workspace;
  const id = manifest.id;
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
    if (entry?.oauthToken && entry.definitionHash === (await sha256Hex(JSON.stringify(profile)))) {
      const t = entry.oauthToken;
      value.oauth2.token = {
        tokenType: "Bearer",
        obtainedAt: t.obtainedAt ?? 0,
        ...(t.expiresAt !== undefined ? { expiresAt: t.expiresAt } : {}),
        ...(t.scope !== undefined ? { scope: t.scope } : {}),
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

  for (const draftRecord of local.filter((r) => r.table === "drafts")) {
    const draft = (await revive(draftRecord.value, attachmentRecords, id, loader, cache)) as Plain;
    if (!isObject(draft)) continue;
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

  const drafts = new Set(local.filter((r) => r.table === "drafts").map((r) => r.id));
  for (const [index, document] of documents.entries()) {
    const session = record("document_session_state", document.id);
    if (!isObject(session)) continue;
    if (isObject(session.ui)) (document as { ui: unknown }).ui = session.ui;
    if (typeof session.createdAt === "string") document.createdAt = session.createdAt;
    if (typeof session.updatedAt === "string") document.updatedAt = session.updatedAt;
    if (document.kind === "schema") {
      if (
        session.authDefinition ===
          JSON.stringify(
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
      if (
        !drafts.has(document.id) &&
        session.definition === resourceYaml.get(document.id) &&
        isObject(session.editor)
      ) {
        const editor = (await revive(session.editor, attachmentRecords, id, loader, cache)) as Request;
        editor.auth = mergeStoredAuth(editor.auth, document.request.auth);
        documents[index] = { ...document, request: editor, savedRequest: cloneWithFiles(editor) };
      }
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

  const order = workspace.ui.sidebarItemOrder?.length
    ? workspace.ui.sidebarItemOrder
    : (workspace.ui.documentOrder ?? []);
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
