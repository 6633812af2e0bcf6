// A schema connection's headers whose files name a stored secret: read for their connection with
// the grant kept beside each, and bound, as the user saves them, to the origin the connection
// sends them to. A header's reference names a header's secret of its own connection, never one
// of its authentication: a file that puts the connection's client secret in a header sends nothing.
import { isImportedReference, originDestination } from "@/engine";
import { utf8Prefix } from "@/lib/utf8-prefix";
import type { SecretGrant } from "@/model/auth-defaults";
import type { SecretValue } from "@/model/schema";
import type { HeaderRow } from "@/model/workspace";
import { readSecretGrant, storeSecretGrant, TEMPLATE, writesNothingNew, type SecretCache } from "./secret-grants";
import { refusedOutsideAuthentication, resolveSecretValue, secretOwnerId } from "./secrets";

const QUOTED = 64;

/** The folder of a connection's header secrets, past "yorl/<workspace>/". */
const headersFolder = (schemaId: string) => `schemas/${schemaId}/headers/`;

/** Why a header may not read the secret its file names, beyond another resource's: null when it may. */
function ownRefusal(reference: string, grant: SecretGrant | null, owner: string, place: string): string | null {
  const path = reference.split("/").slice(2).join("/");
  const [, schemaId = ""] = owner.split("/").slice(1);
  const credential =
    (path.startsWith(`schemas/${schemaId}/`) && !path.startsWith(headersFolder(schemaId))) ||
    (grant !== null && grant.slot !== null && !writesNothingNew(grant));
  if (credential)
    return `${place} names in its file a secret of the connection's authentication, not a header's value. It is loaded without that value and nothing is sent with it: enter the value again there to use one.`;
  // What an import wrote is held to the grant that names what it was imported for, checked already.
  if (!isImportedReference(reference) && grant !== null && grant.owner !== null && grant.owner !== owner)
    return `${place} names in its file a secret of another resource. It is loaded without that value and nothing is sent with it: enter the value again there to use one.`;
  return null;
}

/** A header row as its file holds it: its value read with its grant, or refused with the sentence that says why. */
export async function secretHeaderOf(
  h: { id: string; name: string; value: SecretValue; enabled: boolean },
  cache: SecretCache,
  schema: { id: string; name: string },
  workspaceId: string,
): Promise<HeaderRow> {
  const place = `The header “${utf8Prefix(h.name, QUOTED)}” of “${utf8Prefix(schema.name, QUOTED)}”`;
  const row: HeaderRow = { id: h.id, name: h.name, value: "", enabled: h.enabled };
  if (h.value.kind !== "secret") return { ...row, value: h.value.value };
  const reference = h.value.ref;
  const owner = secretOwnerId(workspaceId, "schemas", schema.id);
  const foreign = await refusedOutsideAuthentication(cache, reference, place, [`schemas/${schema.id}/`]);
  const grant = foreign === null ? await readSecretGrant(cache, reference) : null;
  const refused = foreign ?? ownRefusal(reference, grant, owner, place);
  if (refused !== null) return { ...row, secret: true, refusedSecret: refused };
  if (grant === null)
    return { ...row, secret: true, refusedSecret: `${place} names in its file a secret whose owner is unknown.` };
  return {
    ...row,
    value: await resolveSecretValue(cache, h.value),
    secret: true,
    stored: { reference, grant: grant.owner === null ? { ...grant, owner } : grant, ownerName: schema.name },
  };
}

/**
 * Keeps the grant of a header's stored secret as the user saves the connection: the one read with
 * it, as confirmed since; for a value entered here, the origin of the connection's endpoint as
 * saved (when it names one without variables).
 */
export async function writeHeaderGrant(
  cache: SecretCache,
  reference: string,
  row: HeaderRow,
  endpoint: string,
  owner: string,
): Promise<void> {
  if (row.value === "") return;
  if (row.stored !== undefined && row.stored.reference === reference) {
    if (!writesNothingNew(row.stored.grant)) await storeSecretGrant(cache, reference, row.stored.grant);
    return;
  }
  const named = originDestination(endpoint);
  const destinations = TEMPLATE.test(named.url) || named.url === "" ? [] : [named];
  await storeSecretGrant(cache, reference, { owner, slot: null, destinations });
}
