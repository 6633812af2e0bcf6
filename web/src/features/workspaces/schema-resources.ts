// Schema connections and extension documents to their resources.
import { sha256Hex } from "@/lib/digest";
import type { ExtensionDocument, SchemaDocument } from "@/model/workspace";
import {
  AUTH_CONFIG_SCHEMA,
  AUTH_PROFILE_SCHEMA,
  SCHEMA_SOURCE_SCHEMA,
  type AuthConfig,
  type Resource,
  type SchemaResource,
} from "@/model/schema";
import {
  authConfigOf,
  boundForSave,
  secretOwnerId,
  secretReference,
  storeSecret,
  writeSecretGrants,
  type SecretCache,
} from "./secrets";

// A header whose name says it carries a credential is stored as a secret wherever the word
// appears in it: X-API-Key, X-Auth-Token, Proxy-Authorization, X-Client-Secret.
const SECRET_HEADER = /authorization|cookie|api[-_]?key|token|secret/i;

export function isSecretHeaderName(name: string): boolean {
  return SECRET_HEADER.test(name);
}

/**
 * The one form an auth definition is compared and hashed in: the order of keys the manifest
 * schema gives, so that what a split builds and what a read parses hash alike.
 */
function canonical<T>(schema: { safeParse(value: unknown): { success: boolean; data?: unknown } }, value: T): T {
  const parsed = schema.safeParse(value);
  return parsed.success ? (parsed.data as T) : value;
}

/** The text an auth profile's stored OAuth token is bound to. */
export function authProfileHash(profile: unknown): Promise<string> {
  return sha256Hex(JSON.stringify(canonical(AUTH_PROFILE_SCHEMA, profile)));
}

/** The text a schema connection's stored auth is bound to. */
export function authDefinitionOf(auth: AuthConfig | undefined): string | undefined {
  return auth === undefined ? undefined : JSON.stringify(canonical(AUTH_CONFIG_SCHEMA, auth));
}

export async function schemaResourceOf(
  document: SchemaDocument,
  cache: SecretCache,
  workspaceId: string,
): Promise<SchemaResource> {
  const auth = await authConfigOf(document.auth, cache, workspaceId, `schemas/${document.id}`, "secret");
  await writeSecretGrants(
    cache,
    boundForSave(document.auth, document.endpoint),
    auth,
    secretOwnerId(workspaceId, "schemas", document.id),
  );
  const introspectionHeaders = [];
  for (const header of document.introspectionHeaders) {
    const mode = header.secret || isSecretHeaderName(header.name) ? "secret" : "plain";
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
        ? {
            type: s.type,
            ...(s.location ? { location: s.location } : {}),
            ...(s.endpoint !== undefined ? { endpoint: s.endpoint } : {}),
          }
        : s?.type === "introspection"
          ? {
              type: "introspection",
              ...(s.endpoint !== undefined ? { endpoint: s.endpoint } : {}),
              ...(document.sourceRequestId ? { requestId: document.sourceRequestId } : {}),
            }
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
      source: canonical(SCHEMA_SOURCE_SCHEMA, resource.source),
      auth: resource.auth === undefined ? undefined : canonical(AUTH_CONFIG_SCHEMA, resource.auth),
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
