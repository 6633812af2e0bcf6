// What each stored secret was saved for, kept on this machine beside it: its owner, its slot and
// the destinations the user confirmed for it, read with the secret and written when the user saves.
import { isObject } from "@/lib/guards";
import type { AuthRecord, AuthSecretSlot, SecretGrant, SecretDestination } from "@/model/auth-defaults";
import {
  isImportedReference,
  originDestination,
  secretDestination,
  sentSlot,
  slotValue,
  withSavedDestination,
} from "@/engine";
import { typedDestinations } from "@/model/typed-secrets";
import type { AuthConfig, SecretValue } from "@/model/schema";

/** The part of the secure value cache the mapping uses. */
export interface SecretCache {
  get(reference: string): Promise<string | null>;
  set(reference: string, value: string): Promise<void>;
  delete(reference: string): Promise<void>;
  exists(reference: string): Promise<boolean>;
}

/** Where the grant of a stored secret is kept, beside it: on this machine only, under the name it always had. */
export function secretGrantReference(secretRef: string): string {
  return `${secretRef}/binding`;
}

/** Where a client secret's destination was kept before grants named their owner and slot. */
export function legacyDestinationReference(secretRef: string): string {
  return `${secretRef}/destination`;
}

const SLOTS: readonly AuthSecretSlot[] = ["bearer", "password", "api-key", "client-secret"];
const isSlot = (value: unknown): value is AuthSecretSlot => SLOTS.includes(value as AuthSecretSlot);
const OWNER_FOLDERS = new Set(["requests", "auth", "schemas", "integrations"]);

/** The owner a grant names for a resource: its workspace, its folder of references and its id. */
export function secretOwnerId(workspaceId: string, folder: string, id: string): string {
  return `${workspaceId}/${folder}/${id}`;
}

/**
 * What a reference's own path says it was saved for: a resource's secrets are stored under its
 * folder, each slot under its own name ("yorl/w1/requests/r1/saved/bearer"); anything else under
 * the workspace (a stored token, a draft's copy) is no credential slot's.
 */
function pathGrant(secretRef: string): { owner: string; slot: AuthSecretSlot | null } {
  const [, workspaceId = "", folder = "", id = "", ...rest] = secretRef.split("/");
  const last = rest.at(-1);
  const credential = OWNER_FOLDERS.has(folder) && isSlot(last);
  return { owner: secretOwnerId(workspaceId, folder, id), slot: credential ? last : null };
}

function destinationOf(value: unknown): SecretDestination | undefined {
  if (!isObject(value) || typeof value.url !== "string") return undefined;
  if (value.clientId !== undefined && typeof value.clientId !== "string") return undefined;
  return { url: value.url, ...(typeof value.clientId === "string" ? { clientId: value.clientId } : {}) };
}

function parsed(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    // An unreadable grant grants nothing: the secret waits for the user to confirm again.
    return undefined;
  }
}

/**
 * The grant stored for a secret that a record names. One stored before grants named
 * their owner takes the owner and slot its path names, and the destination kept for it, if any.
 * Null for a secret an import wrote that is bound to no resource: its path names none, and the
 * workspace's load already bound each one this machine's records could tell the owner of.
 */
export async function readSecretGrant(cache: SecretCache, secretRef: string): Promise<SecretGrant | null> {
  const stored = parsed(await cache.get(secretGrantReference(secretRef)));
  const imported = isImportedReference(secretRef);
  // An import binds what it wrote for a variable or a header to no credential slot.
  const slot =
    stored === undefined || !isObject(stored) ? undefined : stored.slot === null && imported ? null : stored.slot;
  if (
    isObject(stored) &&
    (slot === null || isSlot(slot)) &&
    (stored.owner === null || typeof stored.owner === "string")
  ) {
    if (imported && stored.owner === null) return null;
    const list = Array.isArray(stored.destinations) ? stored.destinations : [];
    const destinations = list.map(destinationOf).filter((d): d is SecretDestination => d !== undefined);
    return { owner: stored.owner, slot, destinations };
  }
  if (imported) return null;
  const path = pathGrant(secretRef);
  const legacy = parsed(await cache.get(legacyDestinationReference(secretRef)));
  const destinations: SecretDestination[] =
    isObject(legacy) && typeof legacy.tokenUrl === "string" && typeof legacy.clientId === "string"
      ? [{ url: legacy.tokenUrl, clientId: legacy.clientId }]
      : [];
  const grant: SecretGrant = { owner: path.owner, slot: path.slot, destinations };
  // Only what the reference itself says: nothing to keep beside the secret until the user adds to it.
  if (destinations.length === 0) readOnlyGrants.add(grant);
  return grant;
}

const readOnlyGrants = new WeakSet<SecretGrant>();

const grantText = (grant: SecretGrant) =>
  JSON.stringify({
    owner: grant.owner,
    slot: grant.slot,
    destinations: grant.destinations.map((d) => ({
      url: d.url,
      ...(d.clientId !== undefined ? { clientId: d.clientId } : {}),
    })),
  });

/** Keeps a grant beside its secret: on saving, confirming, or an import. */
export async function storeSecretGrant(
  cache: Pick<SecretCache, "set"> & Partial<Pick<SecretCache, "get">>,
  secretRef: string,
  grant: SecretGrant,
): Promise<void> {
  const text = grantText(grant);
  const reference = secretGrantReference(secretRef);
  if (cache.get === undefined || (await cache.get(reference)) !== text) await cache.set(reference, text);
}

/**
 * Keeps the grants of a record's stored secrets as the record carries them when the user saves
 * it, and none once a secret is gone. A record that carries no grant for a slot leaves what is
 * stored as it is.
 */
export async function writeSecretGrants(
  cache: SecretCache,
  auth: AuthRecord,
  config: AuthConfig,
  owner: string,
): Promise<void> {
  const slots: [AuthSecretSlot, SecretValue | undefined][] = [
    ["bearer", config.type === "bearer" ? config.token : undefined],
    ["password", config.type === "basic" ? config.password : undefined],
    ["api-key", config.type === "api-key" ? config.value : undefined],
    ["client-secret", config.type === "oauth2" ? config.clientSecret : undefined],
  ];
  for (const [slot, value] of slots) {
    if (value?.kind !== "secret" || auth.setAsideSecrets?.[slot]?.reference === value.ref) continue;
    const reference = secretGrantReference(value.ref);
    if (slotValue(auth, slot) === "") {
      if (await cache.exists(reference)) await cache.delete(reference);
      continue;
    }
    const grant = auth.secretBindings?.[slot];
    if (grant && !readOnlyGrants.has(grant))
      await storeSecretGrant(cache, value.ref, { ...grant, owner: grant.owner ?? owner });
  }
}

export const TEMPLATE = /\{\{[^{}]+\}\}/;

/**
 * The record as its file is written: a secret the record sends that no grant binds yet (entered by
 * the user in this session) is bound to where it went in this session, and to the destination the
 * record names as it is saved (`url`, the request's or connection's own address; the token URL and
 * client of OAuth) when that names one without variables. One named with variables is bound as
 * resolved where it was sent or confirmed; the text of a template confirms nothing.
 */
export function boundForSave(auth: AuthRecord, url?: string): AuthRecord {
  const slot = sentSlot(auth);
  if (slot === undefined || slotValue(auth, slot) === "" || auth.secretBindings?.[slot]) return auth;
  // A stored secret is bound by its grant alone (an import's, the user's save or confirmation):
  // one read with none waits for the user to confirm a destination.
  if (auth.secretRefs?.[slot] !== undefined) return auth;
  const named =
    slot === "client-secret"
      ? secretDestination(auth.oauth2, {})
      : url === undefined
        ? undefined
        : originDestination(url);
  const literal = named !== undefined && !TEMPLATE.test(named.url + (named.clientId ?? "")) ? [named] : [];
  const destinations = [...(typedDestinations(slot, slotValue(auth, slot)) ?? []), ...literal];
  const owner = auth.secretOwner?.id ?? null;
  let bound: AuthRecord = {
    ...auth,
    secretBindings: { ...auth.secretBindings, [slot]: { owner, slot, destinations: [] } },
  };
  for (const destination of destinations) bound = withSavedDestination(bound, destination);
  return bound;
}
