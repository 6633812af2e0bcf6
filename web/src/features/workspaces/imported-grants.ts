// Secrets an import wrote before imports recorded what each was for carry no grant, and their
// references say nothing of a resource. This machine's own records of what it last saved (which
// no shared file can write) say which resource and slot named each one: read once per workspace,
// they bind every such secret that exactly one resource and slot named, as the import would have.
// One they name nowhere, or in several places, stays unbound and is refused wherever a file names
// it. Once read, the records are not read for this again: from then on they hold what the files
// named since, which a shared file may have changed.
import { isObject } from "@/lib/guards";
import { isImportedReference } from "@/engine";
import type { AuthSecretSlot, SecretGrant, SecretDestination } from "@/model/auth-defaults";
import type { Project, SecretValue } from "@/model/schema";
import type { HeaderRow } from "@/model/workspace";
import { utf8Prefix } from "@/lib/utf8-prefix";
import { readAuthRuntime } from "./auth-runtime";
import { authProfileHash } from "./schema-resources";
import {
  legacyDestinationReference,
  refusedOutsideAuthentication,
  resolveSecretValue,
  secretGrantReference,
  secretOwnerId,
  storeSecretGrant,
  type SecretCache,
} from "./secrets";
import type { LocalRecord } from "./stored-records";
import { parseProjectYaml } from "./yaml";

/** Where this machine notes that a workspace's imported secrets were bound from its records. */
export function importedGrantsReadReference(workspaceId: string): string {
  return `yorl/${workspaceId}/bindings/imported-secrets-read`;
}

/** The slot each type of authentication sends a stored secret from, and the field that holds it. */
const CONFIG_SLOTS: Readonly<Record<string, readonly [AuthSecretSlot, string]>> = {
  bearer: ["bearer", "token"],
  basic: ["password", "password"],
  "api-key": ["api-key", "value"],
  oauth2: ["client-secret", "clientSecret"],
};

type Claims = Map<string, Map<string, { owner: string; slot: AuthSecretSlot }>>;

/** Notes the imported reference an authentication definition names in the slot its type sends. */
function claim(claims: Claims, config: unknown, owner: string): void {
  if (!isObject(config) || typeof config.type !== "string") return;
  const entry = CONFIG_SLOTS[config.type];
  if (entry === undefined) return;
  const [slot, field] = entry;
  const value = config[field];
  if (!isObject(value) || value.kind !== "secret" || typeof value.ref !== "string") return;
  if (!isImportedReference(value.ref)) return;
  const owners = claims.get(value.ref) ?? new Map<string, { owner: string; slot: AuthSecretSlot }>();
  owners.set(`${owner}\u0000${slot}`, { owner, slot });
  claims.set(value.ref, owners);
}

function parsedJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function parsedYaml(text: string): unknown {
  try {
    return parseProjectYaml(text);
  } catch {
    return undefined;
  }
}

const isRequest = (value: unknown, id: string): value is Record<string, unknown> =>
  isObject(value) && value.id === id && (value.kind === "http" || value.kind === "graphql");

/**
 * What the records say each imported reference was named by: a request's saved definition (its
 * editor's cache and its draft's base), a schema connection's saved authentication, and a profile
 * whose file is, by the digest its token record keeps, the one this machine last saved.
 */
async function claimsOf(manifest: Project["workspace"], local: readonly LocalRecord[]): Promise<Claims> {
  const claims: Claims = new Map();
  const workspaceId = manifest.id;
  for (const record of local) {
    const value = record.value;
    if (!isObject(value)) continue;
    if (record.table === "document_session_state") {
      const saved = typeof value.definition === "string" ? parsedYaml(value.definition) : undefined;
      if (isRequest(saved, record.id)) claim(claims, saved.auth, secretOwnerId(workspaceId, "requests", record.id));
      if (typeof value.authDefinition === "string") {
        claim(claims, parsedJson(value.authDefinition), secretOwnerId(workspaceId, "schemas", record.id));
      }
    } else if (record.table === "drafts" && isRequest(value.base, record.id)) {
      claim(claims, value.base.auth, secretOwnerId(workspaceId, "requests", record.id));
    }
  }
  const runtime = local.find((r) => r.table === "workspace_local_state" && r.id === "auth-runtime");
  let entries: ReturnType<typeof readAuthRuntime>["entries"] = [];
  try {
    entries = readAuthRuntime(runtime?.value, workspaceId).entries;
  } catch {
    // A token record that cannot be read tells nothing of the profiles.
  }
  for (const profile of manifest.auth) {
    const entry = entries.find((e) => e.id === profile.id);
    if (entry && entry.definitionHash === (await authProfileHash(profile))) {
      claim(claims, profile.config, secretOwnerId(workspaceId, "auth", profile.id));
    }
  }
  return claims;
}

function legacyDestinations(text: string | null): SecretDestination[] {
  const value = text === null ? undefined : parsedJson(text);
  return isObject(value) && typeof value.tokenUrl === "string" && typeof value.clientId === "string"
    ? [{ url: value.tokenUrl, clientId: value.clientId }]
    : [];
}

/**
 * Grants, once per workspace, each unbound secret an import wrote to the one resource and slot
 * this machine's records name it in. A profile's client secret keeps the token URL and client its
 * import or its last save kept for it; any other starts with no destination, as a secret saved
 * before destinations were kept does.
 */
export async function grantImportedSecretsFromRecords(
  manifest: Project["workspace"],
  local: readonly LocalRecord[],
  cache: SecretCache,
): Promise<void> {
  const done = importedGrantsReadReference(manifest.id);
  if ((await cache.get(done)) !== null) return;
  for (const [reference, owners] of await claimsOf(manifest, local)) {
    const [only, ...others] = owners.values();
    if (only === undefined || others.length > 0) continue;
    const kept = await cache.get(secretGrantReference(reference));
    const bound =
      kept !== null &&
      isObject(parsedJson(kept)) &&
      typeof (parsedJson(kept) as { owner?: unknown }).owner === "string";
    if (bound || !(await cache.exists(reference))) continue;
    const profile = only.owner.split("/")[1] === "auth" && only.slot === "client-secret";
    const destinations = profile ? legacyDestinations(await cache.get(legacyDestinationReference(reference))) : [];
    const grant: SecretGrant = { owner: only.owner, slot: only.slot, destinations };
    await storeSecretGrant(cache, reference, grant);
  }
  await cache.set(done, "1");
}

/** A header row as its file holds it: its value read, or refused with the sentence that says why. */
export async function secretHeaderOf(
  h: { id: string; name: string; value: SecretValue; enabled: boolean },
  cache: SecretCache,
  schema: { id: string; name: string },
): Promise<HeaderRow> {
  const place = `The header “${utf8Prefix(h.name, 64)}” of “${utf8Prefix(schema.name, 64)}”`;
  const refused =
    h.value.kind === "secret"
      ? await refusedOutsideAuthentication(cache, h.value.ref, place, [`schemas/${schema.id}/`])
      : null;
  return {
    id: h.id,
    name: h.name,
    value: refused === null ? await resolveSecretValue(cache, h.value) : "",
    enabled: h.enabled,
    ...(h.value.kind === "secret" ? { secret: true } : {}),
    ...(refused !== null ? { refusedSecret: refused } : {}),
  };
}
