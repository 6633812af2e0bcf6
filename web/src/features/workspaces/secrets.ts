// Secret-capable values between the workspace and its files and records: each secret is kept in
// the secure store under a reference of this workspace, and only the reference is written.
import { isObject } from "@/lib/guards";
import { utf8Prefix } from "@/lib/utf8-prefix";
import { createDefaultAuth, type AuthRecord, type AuthSecretSlot } from "@/model/auth-defaults";
import { foreignSecretSentence, isImportedReference, unknownOwnerSentence } from "@/engine";
import type { Variable } from "@/model/workspace";
import { foreignPlaceRefusal, importedSecretRefusal, VARIABLE_SECRETS, type Owner } from "./validate";
import { fingerprint } from "@/model/typed-secrets";
import { readSecretGrant, TEMPLATE, type SecretCache } from "./secret-grants";

export {
  boundForSave,
  legacyDestinationReference,
  readSecretGrant,
  secretGrantReference,
  secretOwnerId,
  storeSecretGrant,
  writeSecretGrants,
  type SecretCache,
} from "./secret-grants";
import {
  SECRET_REFERENCE_SCHEMA,
  SECRET_VALUE_SCHEMA,
  type AuthConfig,
  type SecretValue,
  type VariableConfig,
} from "@/model/schema";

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

/** A value a file holds as it stands, or the stored secret its reference names ("" when none is stored). */
export async function resolveSecretValue(cache: Pick<SecretCache, "get">, value: SecretValue): Promise<string> {
  return value.kind === "plain" ? value.value : ((await cache.get(value.ref)) ?? "");
}

type Slot = AuthSecretSlot;

export async function authConfigOf(
  auth: AuthRecord,
  cache: SecretCache,
  workspaceId: string,
  path: string,
  bearerMode?: "secret" | "plain",
): Promise<AuthConfig> {
  const slot = async (name: Slot, value: string, mode?: "secret" | "plain"): Promise<SecretValue> => {
    // A refused reference stays in the file as it was until the user enters a value of their own,
    // and the secret it names is neither read nor written.
    const refused = auth.setAsideSecrets?.[name];
    if (refused !== undefined && value === "") return { kind: "secret", ref: refused.reference };
    // The plain text the file held stays in it as it was while the slot holds it; a value the
    // user enters there is stored, and the file gets its reference.
    const plain = auth.plainInFile?.[name];
    if (
      mode === undefined &&
      plain !== undefined &&
      auth.secretRefs?.[name] === undefined &&
      plain === fingerprint(value)
    )
      return { kind: "plain", value };
    return storeSecret(
      cache,
      auth.secretRefs?.[name] ?? secretReference(workspaceId, path, name),
      value,
      mode ?? (TEMPLATE.test(value) ? "plain" : "secret"),
    );
  };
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

/**
 * The record a file's authentication holds. Read for its resource (`owner`), each stored secret
 * comes with its grant, and one that another resource or another slot was saved with is not
 * read at all: the record holds no value there and says why.
 */
export async function authOf(
  config: AuthConfig,
  cache: SecretCache,
  owner?: { id: string; name: string },
): Promise<AuthRecord> {
  const auth = createDefaultAuth();
  auth.type = config.type;
  if (owner) auth.secretOwner = owner;
  const refs: NonNullable<AuthRecord["secretRefs"]> = {};
  const grants: NonNullable<AuthRecord["secretBindings"]> = {};
  const refused: NonNullable<AuthRecord["setAsideSecrets"]> = {};
  const plain: NonNullable<AuthRecord["plainInFile"]> = {};
  const read = async (name: Slot, value: SecretValue) => {
    if (value.kind === "secret" && owner) {
      const grant = await readSecretGrant(cache, value.ref);
      if (grant === null) {
        refused[name] = { reference: value.ref, message: unknownOwnerSentence(auth, name) };
        return "";
      }
      if (grant.slot !== name || (grant.owner !== null && grant.owner !== owner.id)) {
        refused[name] = { reference: value.ref, message: foreignSecretSentence(auth, name, grant) };
        return "";
      }
      grants[name] = grant;
    }
    if (value.kind === "secret") refs[name] = value.ref;
    else if (!TEMPLATE.test(value.value)) plain[name] = fingerprint(value.value);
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
  if (Object.keys(grants).length > 0) auth.secretBindings = grants;
  if (Object.keys(refused).length > 0) auth.setAsideSecrets = refused;
  if (Object.keys(plain).length > 0) auth.plainInFile = plain;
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
    // A refused reference stays in the file until the user enters a value, which is their own.
    if (variable.refusedSecret !== undefined && variable.secretRef !== undefined && (variable.value ?? "") === "")
      return { ...common, kind: "static", secretRef: variable.secretRef };
    const ownReference = variable.refusedSecret !== undefined ? undefined : variable.secretRef;
    const reference = ownReference ?? secretReference(workspaceId, path, variable.id);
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

/**
 * Why `place`, no authentication slot, may not read the secret its file names: one saved in the
 * folder of another resource than `owner`, or one an import wrote for a credential slot. Null when
 * it may.
 */
export async function refusedOutsideAuthentication(
  cache: SecretCache,
  reference: string,
  place: string,
  owner: Owner,
): Promise<string | null> {
  const foreign = foreignPlaceRefusal(reference, owner, place);
  if (foreign !== null || !isImportedReference(reference)) return foreign;
  return importedSecretRefusal(reference, await readSecretGrant(cache, reference), place);
}

export async function variableOf(config: VariableConfig, cache: SecretCache, load: boolean): Promise<Variable> {
  if (config.kind !== "static") return { ...config };
  if (config.sensitive && config.secretRef !== undefined) {
    const place = `The sensitive variable “${utf8Prefix(config.name, 64)}”`;
    const refused = await refusedOutsideAuthentication(cache, config.secretRef, place, VARIABLE_SECRETS);
    // Counted as read, so that unlocking its environment does not read it either.
    if (refused !== null) return { ...config, value: "", loaded: true, refusedSecret: refused };
  }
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
