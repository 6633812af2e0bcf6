// What a schema connection's saved schema was made with, and what the status line says of it:
// the cache identity digests every setting that changes what introspection would answer, so a
// saved schema whose identity differs from the current one is stale without fetching again.
import { applicableAuthProfiles, resolveAuthInheritance, selectWorkspaceAuthProfile, type AuthContext } from "@/engine";
import { substituteVariables, type VariableValues } from "@/model/templates";
import { sha256Hex } from "@/lib/digest";
import type { AuthRecord } from "@/model/auth-defaults";
import type { AuthProfile, SchemaDocument, SharedHeader } from "@/model/workspace";

/** The identity callers use when the current one cannot be computed (an undefined variable). */
export const UNRESOLVED_IDENTITY = "unresolved";

export type IdentityConnection = Pick<SchemaDocument, "endpoint" | "auth" | "introspectionHeaders" | "schemaSource">;

export interface IdentityConfig {
  headers: readonly SharedHeader[];
  auth: readonly AuthProfile[];
}

const asSource = (profile: AuthProfile) => ({ id: profile.id, name: profile.name, auth: profile.value });

/** What a connection's auth inherits from: the workspace's GraphQL profile and the profiles it may name. */
export function connectionAuthContext(config: IdentityConfig, variables?: VariableValues): AuthContext {
  const workspace = selectWorkspaceAuthProfile(config, "graphql");
  return {
    ...(variables ? { variables } : {}),
    ...(workspace ? { workspace: asSource(workspace) } : {}),
    workspaceProfiles: applicableAuthProfiles(config, "graphql").map(asSource),
  };
}

/** The authentication introspection would be sent with, without what a token run adds. */
function authPart(auth: AuthRecord, config: IdentityConfig) {
  const resolution = resolveAuthInheritance(auth, connectionAuthContext(config));
  const resolved = resolution.auth;
  let value: unknown;
  if (resolution.error !== undefined) value = { type: resolved.type, error: resolution.error };
  else if (resolved.type === "bearer") value = resolved.bearer;
  else if (resolved.type === "basic") value = resolved.basic;
  else if (resolved.type === "api-key") value = resolved.apiKey;
  else if (resolved.type === "oauth2") {
    const { token: _token, ...rest } = resolved.oauth2;
    value = rest;
  } else value = { type: resolved.type };
  return { type: resolved.type, value };
}

function headersPart(connection: IdentityConnection, config: IdentityConfig) {
  const own = new Set(connection.introspectionHeaders.map((row) => row.name.trim().toLowerCase()));
  const shared = config.headers.filter(
    (header) =>
      header.enabled &&
      (header.scope === "graphql" || header.scope === "all") &&
      !own.has(header.name.trim().toLowerCase()),
  );
  return [...shared, ...connection.introspectionHeaders.filter((row) => row.enabled)].map(({ name, value }) => ({
    name,
    value,
  }));
}

function substituteStrings(value: unknown, variables: VariableValues): unknown {
  if (typeof value === "string") return substituteVariables(value, variables);
  if (Array.isArray(value)) return value.map((item) => substituteStrings(item, variables));
  if (value !== null && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, substituteStrings(item, variables)]));
  }
  return value;
}

/**
 * The lowercase SHA-256 of the settings that produce the schema. Throws the substitution's
 * message when a variable is undefined; callers then use UNRESOLVED_IDENTITY.
 */
export async function schemaCacheIdentity(
  connection: IdentityConnection,
  config: IdentityConfig,
  variables: VariableValues,
  environmentId: string | null,
): Promise<string> {
  const source = connection.schemaSource;
  const described = {
    endpoint: connection.endpoint,
    source:
      source === undefined
        ? { type: "introspection" }
        : "location" in source && source.location !== undefined
          ? { type: source.type, location: source.location }
          : { type: source.type },
    environmentId,
    auth: authPart(connection.auth, config),
    headers: headersPart(connection, config),
  };
  return sha256Hex(JSON.stringify(substituteStrings(described, variables)));
}

/** The identity, or UNRESOLVED_IDENTITY when it cannot be computed. */
export async function currentCacheIdentity(
  connection: IdentityConnection,
  config: IdentityConfig,
  variables: VariableValues,
  environmentId: string | null,
): Promise<string> {
  try {
    return await schemaCacheIdentity(connection, config, variables, environmentId);
  } catch {
    return UNRESOLVED_IDENTITY;
  }
}

export type SchemaConnectionStatus = "Loading" | "Error" | "Stale" | "Loaded" | "Not fetched";

/** `currentIdentity` is null while it is still being computed. */
export function schemaConnectionStatus(
  connection: Pick<SchemaDocument, "fetchStatus" | "fetchError" | "sdl" | "cacheIdentity">,
  currentIdentity: string | null,
): SchemaConnectionStatus {
  if (connection.fetchStatus === "loading") return "Loading";
  if (connection.fetchStatus === "error" || (connection.fetchError ?? "") !== "") return "Error";
  if (connection.sdl === "") return "Not fetched";
  const stale =
    connection.cacheIdentity !== undefined && currentIdentity !== null && connection.cacheIdentity !== currentIdentity;
  return stale ? "Stale" : "Loaded";
}

/** "just now", "{n}m ago", "{n}h ago" or "{n}d ago", in whole units rounded down. */
export function relativeAge(iso: string, now = Date.now()): string {
  const seconds = Math.floor((now - Date.parse(iso)) / 1000);
  if (!(seconds >= 60)) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  return `${Math.floor(seconds / 86400)}d ago`;
}
