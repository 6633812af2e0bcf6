// Request documents to request resources (with their attachments as asset files) and back.
import { createEmptyBody, type FormRow } from "@/model/request-defaults";
import type { KeyValueRow } from "@/model/request-rows";
import { rebuildUrlQuery } from "@/model/url-params";
import { attachmentOf, decodeAttachment } from "./attachments";
import type { Request, RequestDocument } from "@/model/workspace";
import type { BodyConfig, FileReference, RequestResource } from "@/model/schema";
import { authConfigOf, authOf, boundForSave, secretOwnerId, writeSecretGrants, type SecretCache } from "./secrets";

export const ASSET_MISSING = "A request attachment is missing from the project directory.";

type Plain = Record<string, unknown>;

async function fileReferenceOf(file: File, assets: Record<string, string>): Promise<FileReference> {
  const { digest, record } = await attachmentOf(file);
  assets[`assets/${digest}.bin`] = record.base64 ?? "";
  return { id: digest, name: file.name, mediaType: file.type };
}

export async function requestResourceOf(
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
  const auth = await authConfigOf(request.auth, cache, workspaceId, `requests/${document.id}/saved`);
  await writeSecretGrants(
    cache,
    boundForSave(request.auth, request.url),
    auth,
    secretOwnerId(workspaceId, "requests", document.id),
  );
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
    auth,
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

/**
 * The request's URL text holds its query, and the parameter rows are read from it whenever the
 * URL is edited or sent. The importers keep the query apart from a URL without one: such a URL
 * gets its query from the enabled rows, or they would be lost on the first send.
 */
function urlWithParams(url: string, params: readonly KeyValueRow[]): string {
  const base = url.split("#", 1)[0]!;
  if (base.includes("?") || !params.some((row) => row.enabled && row.key.trim() !== "")) return url;
  return rebuildUrlQuery(url, params);
}

export async function requestDocumentOf(
  resource: RequestResource,
  cache: SecretCache,
  files: Record<string, string>,
  workspaceId: string,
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
  const params = [
    ...resource.params.map((r, i) => ({ id: `param-${i + 1}`, key: r.name, value: r.value, enabled: r.enabled })),
    { id: "param-empty", key: "", value: "", enabled: false },
  ];
  const request: Request = {
    method: resource.method,
    url: urlWithParams(resource.url, params),
    documentation: resource.documentation ?? "",
    auth: await authOf(resource.auth, cache, {
      id: secretOwnerId(workspaceId, "requests", resource.id),
      name: resource.name,
    }),
    ...(resource.tracing ? { tracing: resource.tracing } : {}),
    ...(resource.settings ? { settings: resource.settings } : {}),
    ...(resource.tracePropagation ? { tracePropagation: resource.tracePropagation } : {}),
    ...(resource.environmentId ? { environmentId: resource.environmentId } : {}),
    params,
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
    savedRequest: request,
    lastResponse: null,
    sentAt: null,
    ui: { requestSection: resource.kind === "graphql" ? "gql-query" : "query" },
  };
}
