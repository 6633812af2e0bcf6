// The one door through which a stored secret is read in order to be sent. A project file is shared
// input: it says where a secret is to be used, never that it may be. A secret is answered only to
// the resource and slot it was saved for, and only for a destination the user confirmed for it;
// otherwise the answer is the sentence that says why, with, where the user may grant it, the
// grant that confirming the destination would keep.
import { utf8Prefix } from "@/lib/utf8-prefix";
import type {
  AuthRecord,
  AuthSecretSlot,
  SecretGrant,
  SecretConfirmation,
  SecretDestination,
} from "@/model/auth-defaults";
import { addTypedDestinations, fingerprint, typedDestinations } from "@/model/typed-secrets";

export type { SecretConfirmation };

/** At most this many bytes of a destination or owner from a project file are quoted in a sentence. */
const QUOTED_BYTES = 64;
const quoted = (text: string) => utf8Prefix(text, QUOTED_BYTES);

export const SECRET_SLOT_LABELS: Readonly<Record<AuthSecretSlot, string>> = {
  bearer: "bearer token",
  password: "password",
  "api-key": "API key",
  "client-secret": "client secret",
};

/** The text a record holds in a slot. */
export function slotValue(auth: AuthRecord, slot: AuthSecretSlot): string {
  switch (slot) {
    case "bearer":
      return auth.bearer.token;
    case "password":
      return auth.basic.password;
    case "api-key":
      return auth.apiKey.value;
    case "client-secret":
      return auth.oauth2.clientSecret;
  }
}

/** Whether the record holds a value in a slot, for callers that must not read it. */
export const holdsSecret = (auth: AuthRecord, slot: AuthSecretSlot) => slotValue(auth, slot) !== "";

/** The slot the record's type sends a stored secret from, if any. */
export function sentSlot(auth: AuthRecord): AuthSecretSlot | undefined {
  switch (auth.type) {
    case "bearer":
      return "bearer";
    case "basic":
      return "password";
    case "api-key":
      return "api-key";
    case "oauth2":
      return "client-secret";
    default:
      return undefined;
  }
}

/** Where a credential sent with a request to `url` goes: its origin, or the text when it has none. */
export function originDestination(url: string): SecretDestination {
  try {
    const origin = new URL(url.trim()).origin;
    return { url: origin === "null" ? url.trim() : origin };
  } catch {
    return { url: url.trim() };
  }
}

export const sameDestination = (a: SecretDestination, b: SecretDestination) =>
  a.url === b.url && (a.clientId ?? "") === (b.clientId ?? "");

const described = (destination: SecretDestination) =>
  destination.clientId === undefined
    ? `“${quoted(destination.url)}”`
    : `“${quoted(destination.url)}” (client “${quoted(destination.clientId)}”)`;

const ownerName = (auth: AuthRecord) =>
  auth.secretOwner ? `“${quoted(auth.secretOwner.name)}”` : "this authentication";

/** The resource a grant names, without the workspace it is in: "auth/team", "requests/r1". */
const ownerPath = (owner: string) => quoted(owner.split("/").slice(1).join("/") || owner);

/** The folder of references a grant's owner lies in: "auth", "requests", "integrations"… */
const ownerFolder = (owner: string | null) => owner?.split("/")[1];

/** What the user does to confirm a destination: save the resource where that is how, or confirm it. */
function remedyFor(owner: string | null, slot: AuthSecretSlot, current: SecretDestination): string {
  switch (slot === "client-secret" ? ownerFolder(owner) : undefined) {
    case "auth":
      return `Save the authentication profile again to use it with ${described(current)}.`;
    case "integrations":
      return `Save the integration again to use it with ${described(current)}.`;
    default:
      return `Confirm ${described(current)} to use it there.`;
  }
}

export type DoorAnswer =
  | { value: string; refused?: undefined; confirm?: undefined }
  /** Nothing may be sent; `confirm`, when present, is what the user's confirmation keeps. */
  | { refused: string; confirm?: SecretConfirmation };

/** A refusal of the door, thrown where a send stops: its sentence and the confirmation it offers. */
export class SecretRefusedError extends Error {
  constructor(
    message: string,
    readonly confirm?: SecretConfirmation,
  ) {
    super(message);
  }
}

export function foreignSecretSentence(auth: AuthRecord, slot: AuthSecretSlot, grant: SecretGrant): string {
  const label = SECRET_SLOT_LABELS[slot];
  const what = grant.slot === null ? "a secret" : `the ${SECRET_SLOT_LABELS[grant.slot]}`;
  const saved =
    grant.owner === null || grant.owner === auth.secretOwner?.id
      ? `${what} of ${grant.owner === null ? "another resource" : ownerName(auth)}`
      : `${what} of another resource (${ownerPath(grant.owner)})`;
  return `The ${label} that ${ownerName(auth)} names in its file was saved as ${saved}. Nothing was sent: enter the ${label} again in ${ownerName(auth)} to use one there.`;
}

/**
 * An import wrote this secret before imports recorded the resource and slot each was for, and this
 * machine's records of what it saved do not name exactly one: no file may say where it belongs.
 */
export function unknownOwnerSentence(auth: AuthRecord, slot: AuthSecretSlot): string {
  const label = SECRET_SLOT_LABELS[slot];
  return `The ${label} that ${ownerName(auth)} names in its file is a secret an import wrote whose owner is unknown: this machine has no record of the one resource and slot it was imported for. Nothing was sent: enter the ${label} again in ${ownerName(auth)} to use one there.`;
}

/** Whether a reference is one an import wrote: "yorl/<workspace>/imports/…". */
export const isImportedReference = (reference: string) => /^yorl\/[^/]+\/imports\//.test(reference);

export function unconfirmedDestinationSentence(
  auth: AuthRecord,
  slot: AuthSecretSlot,
  grant: SecretGrant,
  current: SecretDestination,
): string {
  const label = SECRET_SLOT_LABELS[slot];
  const saved =
    grant.destinations.length === 0
      ? "was saved for no destination yet"
      : `was saved for ${grant.destinations.map(described).join(", ")}`;
  const remedy = remedyFor(grant.owner ?? auth.secretOwner?.id ?? null, slot, current);
  return `The ${label} of ${ownerName(auth)} ${saved}; it would now go to ${described(current)}. Nothing was sent. ${remedy}`;
}

/** A value of variables is the user's own: a sensitive variable is theirs to use anywhere. */
const TEMPLATE = /\{\{[^{}]+\}\}/;

/** Whether the slot holds, unchanged, the plain text its file held: file text, no stored secret. */
const plainFromFile = (auth: AuthRecord, slot: AuthSecretSlot, value: string) =>
  auth.plainInFile?.[slot] !== undefined && auth.plainInFile[slot] === fingerprint(value);

/** The destinations a slot's value may go to, as far as a grant or this session says; undefined before its first send. */
function confirmedFor(auth: AuthRecord, slot: AuthSecretSlot, value: string): readonly SecretDestination[] | undefined {
  const own = auth.secretBindings?.[slot]?.destinations;
  const typed = typedDestinations(slot, value);
  return own === undefined && typed === undefined ? undefined : [...(own ?? []), ...(typed ?? [])];
}

/** A value entered in this session and not stored yet: it goes where it was first sent or confirmed. */
function typedAnswer(
  auth: AuthRecord,
  slot: AuthSecretSlot,
  value: string,
  destination: SecretDestination,
): DoorAnswer {
  const confirmed = confirmedFor(auth, slot, value);
  if (confirmed === undefined || confirmed.some((d) => sameDestination(d, destination))) return { value };
  const grant: SecretGrant = { owner: auth.secretOwner?.id ?? null, slot, destinations: [...confirmed] };
  return {
    refused: unconfirmedDestinationSentence(auth, slot, grant, destination),
    confirm: { slot, typed: fingerprint(value), destination, binding: { ...grant, destinations: [destination] } },
  };
}

/**
 * The secret of the record's slot for a send to `destination` (as resolved now), or the refusal.
 * A stored secret goes only to a destination its grant holds; one with no grant, stored before
 * grants were kept, goes nowhere until the user confirms. A value entered in this session goes
 * where it was first sent or confirmed, and a copy's where its original's could. A template of
 * variables and a plain text the file gave are not stored secrets and are answered as they stand.
 * The door only answers: the wire notes a first send (`noteSent`).
 */
export function secretFor(auth: AuthRecord, slot: AuthSecretSlot, destination: SecretDestination): DoorAnswer {
  const value = slotValue(auth, slot);
  // A reference refused as the file was read left the slot empty: the send says why, not that
  // the field wants a value.
  const setAside = auth.setAsideSecrets?.[slot];
  if (setAside !== undefined && value === "") return { refused: setAside.message };
  if (value === "") return { value };
  const reference = auth.secretRefs?.[slot];
  if (reference === undefined) {
    if (TEMPLATE.test(value) || plainFromFile(auth, slot, value)) return { value };
    return typedAnswer(auth, slot, value, destination);
  }
  const grant = auth.secretBindings?.[slot];
  // What an import wrote is the user's only for the resource and slot the import made it for:
  // without a grant that names them, no file can say where it may go.
  if (isImportedReference(reference) && (grant === undefined || grant.owner === null)) {
    return { refused: unknownOwnerSentence(auth, slot) };
  }
  const owner = auth.secretOwner?.id ?? null;
  if (
    grant !== undefined &&
    (grant.slot !== slot || (grant.owner !== null && owner !== null && grant.owner !== owner))
  ) {
    return { refused: foreignSecretSentence(auth, slot, grant) };
  }
  const known = grant ?? { owner, slot, destinations: [] };
  if (known.destinations.some((saved) => sameDestination(saved, destination))) return { value };
  return {
    refused: unconfirmedDestinationSentence(auth, slot, known, destination),
    confirm: {
      slot,
      reference,
      destination,
      binding: { owner: known.owner ?? owner, slot, destinations: [...known.destinations, destination] },
    },
  };
}

/** The slot the record sends a value from that the user entered in this session and nothing binds yet. */
export function enteredSlot(auth: AuthRecord): AuthSecretSlot | undefined {
  const slot = sentSlot(auth);
  if (slot === undefined) return undefined;
  const value = slotValue(auth, slot);
  if (value === "" || auth.secretRefs?.[slot] !== undefined || auth.secretBindings?.[slot] !== undefined)
    return undefined;
  return TEMPLATE.test(value) || plainFromFile(auth, slot, value) ? undefined : slot;
}

/**
 * The wire's note that a value entered in this session went out to `destination`: its first send
 * is where it goes from now on, unless the user confirms another. A stored secret is unchanged.
 */
export function noteSent(auth: AuthRecord, slot: AuthSecretSlot, destination: SecretDestination): void {
  const value = slotValue(auth, slot);
  if (value === "" || auth.secretRefs?.[slot] !== undefined || TEMPLATE.test(value)) return;
  if (plainFromFile(auth, slot, value) || confirmedFor(auth, slot, value) !== undefined) return;
  addTypedDestinations(slot, fingerprint(value), [destination]);
}

/** The value, or the refusal thrown as the sentence with its confirmation. */
export function secretOrThrow(auth: AuthRecord, slot: AuthSecretSlot, destination: SecretDestination): string {
  const answer = secretFor(auth, slot, destination);
  if (answer.refused !== undefined) throw new SecretRefusedError(answer.refused, answer.confirm);
  return answer.value;
}

/** The record with a confirmation the user gave: its slot's grant as the confirmation keeps it. */
export function withConfirmedSecret(auth: AuthRecord, confirm: SecretConfirmation): AuthRecord {
  if (confirm.typed !== undefined) {
    // An entered value's destinations are kept for the value, in this session, not in a record.
    const value = slotValue(auth, confirm.slot);
    if (auth.secretRefs?.[confirm.slot] === undefined && value !== "" && fingerprint(value) === confirm.typed)
      addTypedDestinations(confirm.slot, confirm.typed, [confirm.destination]);
    return auth;
  }
  if (confirm.reference === undefined || auth.secretRefs?.[confirm.slot] !== confirm.reference) return auth;
  return { ...auth, secretBindings: { ...auth.secretBindings, [confirm.slot]: confirm.binding } };
}

/**
 * The record as the user saves it: each stored secret it sends bound to itself and to where the
 * record sends it now, beside the destinations confirmed before. Saving is the user's word for the
 * destinations the editor shows.
 */
export function withSavedDestination(auth: AuthRecord, destination: SecretDestination): AuthRecord {
  const slot = sentSlot(auth);
  if (slot === undefined) return auth;
  const owner = auth.secretOwner?.id ?? null;
  const known = auth.secretBindings?.[slot];
  const destinations =
    known && known.slot === slot && (known.owner === null || known.owner === owner) ? known.destinations : [];
  const grant: SecretGrant = {
    owner,
    slot,
    destinations: destinations.some((d) => sameDestination(d, destination))
      ? destinations
      : [...destinations, destination],
  };
  return { ...auth, secretBindings: { ...auth.secretBindings, [slot]: grant } };
}
