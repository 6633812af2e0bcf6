// Secret-capable values between the workspace and its files and records: each secret is kept in
// the secure store under a reference of this workspace, and only the reference is written.
import { isObject } from "@/lib/guards";
import { createDefaultAuth, type AuthRecord, type SecretDestination } from "@/model/auth-defaults";
import type { Variable } from "@/model/workspace";
import {
  SECRET_REFERENCE_SCHEMA,
  SECRET_VALUE_SCHEMA,
  type AuthConfig,
  type SecretValue,
  type VariableConfig,
} from "@/model/schema";

/** The part of the secure value cache the mapping uses. */
export interface SecretCache {
  get(reference: string): Promise<string | null>;
  set(reference: string, value: string): Promise<void>;
  delete(reference: string): Promise<void>;
  exists(reference: string): Promise<boolean>;
}

type Plain = Record<string, unknown>;
const isFile = (v: unknown): v is File => typeof File !== "undefined" && v instanceof File;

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

/**
 * Where the destination a stored client secret was saved for is kept, beside the secret: on this
 * machine only, written when the user saves the profile, so the secret never follows a project
 * file that names another token URL or client.
 */
export function secretDestinationReference(secretRef: string): string {
  return `${secretRef}/destination`;
}

/** The destination stored for a client secret; null when none was stored or it cannot be read. */
export async function readSecretDestination(cache: SecretCache, secretRef: string): Promise<SecretDestination | null> {
  const text = await cache.get(secretDestinationReference(secretRef));
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (isObject(value) && typeof value.tokenUrl === "string" && typeof value.clientId === "string") {
      return { tokenUrl: value.tokenUrl, clientId: value.clientId };
    }
  } catch {
    // An unreadable binding binds to nothing: the secret waits for the profile to be saved again.
  }
  return null;
}

/**
 * Keeps the destination of a record's stored client secret: the one the record carries when the
 * user confirmed it, none left behind once the secret is gone. A record without a confirmed
 * destination leaves what is stored as it is.
 */
export async function writeSecretDestination(cache: SecretCache, auth: AuthRecord, config: AuthConfig): Promise<void> {
  if (config.type !== "oauth2" || config.clientSecret.kind !== "secret") return;
  const reference = secretDestinationReference(config.clientSecret.ref);
  if (auth.oauth2.clientSecret === "") {
    if (await cache.exists(reference)) await cache.delete(reference);
    return;
  }
  const binding = auth.secretBinding;
  if (!binding) return;
  const text = destinationText(binding);
  if ((await cache.get(reference)) !== text) await cache.set(reference, text);
}

const destinationText = (destination: SecretDestination) =>
  JSON.stringify({ tokenUrl: destination.tokenUrl, clientId: destination.clientId });

/** Stores where a client secret goes, beside it: for secrets stored outside a save, as an import's. */
export async function storeSecretDestination(
  cache: Pick<SecretCache, "set">,
  secretRef: string,
  destination: SecretDestination,
): Promise<void> {
  await cache.set(secretDestinationReference(secretRef), destinationText(destination));
}

const TEMPLATE = /\{\{[^{}]+\}\}/;
type Slot = "bearer" | "password" | "api-key" | "client-secret";

export async function authConfigOf(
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

export async function authOf(config: AuthConfig, cache: SecretCache): Promise<AuthRecord> {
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

export async function variableConfigOf(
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

export async function variableOf(config: VariableConfig, cache: SecretCache, load: boolean): Promise<Variable> {
  if (config.kind !== "static") return { ...config };
  if (config.sensitive) {
    const value = load && config.secretRef ? ((await cache.get(config.secretRef)) ?? "") : "";
    return { ...config, value, loaded: load };
  }
  return { ...config, value: config.value ?? "" };
}

export const SECRET_PLACEHOLDER = "__yorlSecret";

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
    if (isObject(oauth2)) {
      const token = isObject(oauth2.token) ? { ...oauth2.token } : null;
      for (const field of ["accessToken", "refreshToken"]) {
        if (token && typeof token[field] === "string") token[field] = await seal(`oauth2/${field}`, token[field]);
        // A token cleared ("Clear local token"), or renewed without a refresh token, leaves no
        // row of the old one in the secure store.
        else if (value.type === "oauth2")
          await storeSecret(cache, secretReference(workspaceId, path, `oauth2/${field}`), "");
      }
      if (token) oauth2.token = token;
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
