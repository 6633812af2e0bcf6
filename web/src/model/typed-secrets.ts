// Where a secret the user entered in this session, and that no stored reference holds yet, has
// gone: its first send is the user's word for that destination, and a copy of a stored secret
// takes the destinations of its original with it. Kept in memory only, by a fingerprint of the
// value, never the value itself.
import type { AuthRecord, AuthSecretSlot, SecretDestination } from "./auth-defaults";

/** FNV-1a (64 bits) of a text's UTF-16 units, as 16 hexadecimal digits: a name for a value, no secret. */
export function fingerprint(text: string): string {
  let hash = 0xcbf29ce484222325n;
  for (let i = 0; i < text.length; i++) {
    hash ^= BigInt(text.charCodeAt(i));
    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return hash.toString(16).padStart(16, "0");
}

/** Forgets every entered value's destinations, as a new start of the application does. */
export function forgetTypedSecrets(): void {
  sent.clear();
}

/** At most this many entered values are remembered; the oldest is forgotten first. */
const REMEMBERED = 512;
const sent = new Map<string, SecretDestination[]>();
const keyOf = (slot: AuthSecretSlot, print: string) => `${slot}:${print}`;
const same = (a: SecretDestination, b: SecretDestination) =>
  a.url === b.url && (a.clientId ?? "") === (b.clientId ?? "");

/** The destinations an entered value was sent to or confirmed for; undefined before its first send. */
export function typedDestinations(slot: AuthSecretSlot, value: string): readonly SecretDestination[] | undefined {
  return sent.get(keyOf(slot, fingerprint(value)));
}

/** Adds destinations for an entered value (its first send, a confirmation, a copy's original's). */
export function addTypedDestinations(
  slot: AuthSecretSlot,
  print: string,
  destinations: readonly SecretDestination[],
): void {
  const key = keyOf(slot, print);
  const known = sent.get(key) ?? [];
  sent.delete(key);
  sent.set(key, [...known, ...destinations.filter((d) => !known.some((k) => same(k, d)))]);
  if (sent.size > REMEMBERED) sent.delete(sent.keys().next().value!);
}

const held = (auth: AuthRecord): Array<[AuthSecretSlot, string]> => [
  ["bearer", auth.bearer.token],
  ["password", auth.basic.password],
  ["api-key", auth.apiKey.value],
  ["client-secret", auth.oauth2.clientSecret],
];

/**
 * Before a record is copied to another resource without its references: each secret it holds
 * under a grant, or under a reference with none, may go from the copy only where it could go from
 * the original (nowhere, for one with no grant), until the user confirms another destination.
 */
export function carryGrantsToCopy(auth: AuthRecord): void {
  for (const [slot, value] of held(auth)) {
    if (value === "" || /\{\{[^{}]+\}\}/.test(value)) continue;
    const grant = auth.secretBindings?.[slot];
    if (auth.secretRefs?.[slot] === undefined && grant === undefined) continue;
    addTypedDestinations(slot, fingerprint(value), grant?.destinations ?? []);
  }
}
