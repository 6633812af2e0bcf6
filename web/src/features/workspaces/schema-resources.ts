// Schema connections and extension documents to their resources.
import { sha256Hex } from "@/lib/digest";
import type { ExtensionDocument, SchemaDocument } from "./model";
import type { Resource, SchemaResource } from "./schema";
import { authConfigOf, secretReference, storeSecret, type SecretCache } from "./secrets";

export const SECRET_HEADER = /^(authorization|cookie|api[-_]?key|token|secret)$/i;

export async function schemaResourceOf(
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

export async function schemaHash(resource: SchemaResource): Promise<string> {
  return sha256Hex(
    JSON.stringify({
      endpoint: resource.endpoint,
      source: resource.source,
      auth: resource.auth,
      introspectionHeaders: resource.introspectionHeaders,
    }),
  );
}

export function extensionResourceOf(document: ExtensionDocument): Resource {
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
