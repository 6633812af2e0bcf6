// Records a load did without. A workspace read from files another program wrote has no local
// records yet: the load builds each document's editor state, the tab layout and the caches from
// the files and defaults alone. Writing those back would make the first save of a large project
// write a record for every document although nothing changed, so a record the store does not
// hold is written only once it holds something else than the load built without it.
import type { LocalRecord } from "./backend";
import { recordKey } from "./commit-plan";

/** The records a load builds from the files and defaults when the store holds none. */
function builtWithout(record: LocalRecord): boolean {
  const { table, id } = record;
  if (table === "document_session_state" || table === "schema_cache") return true;
  return (
    table === "workspace_local_state" && (id === "state" || id === "dynamic-variable-cache" || id === "auth-runtime")
  );
}

/**
 * A 53-bit digest of a record's value without the times a load stamps on what it builds (when a
 * document was made and changed): two loads of the same files build the same digest.
 */
function digestOf(value: unknown): number {
  if (value === null || typeof value !== "object") return digestOfText(value);
  // A value is not changed once made: each object's digest is worked out once.
  let digest = digests.get(value);
  if (digest === undefined) digests.set(value, (digest = digestOfText(value)));
  return digest;
}
const digests = new WeakMap<object, number>();

function digestOfText(value: unknown): number {
  const text = JSON.stringify(value, (key, item: unknown) =>
    key === "createdAt" || key === "updatedAt" ? undefined : item,
  );
  // cyrb53: two 32-bit multiplicative hashes mixed into one number.
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ unit, 2654435761);
    h2 = Math.imul(h2 ^ unit, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

/**
 * The records to save, without those the store does not hold that still hold what the load
 * built without them. `implicit` holds, by record key, the digest of each record left out so
 * far; `opened` says the workspace is the very one the load assembled, so that every such
 * record it maps to and the store lacks is one the load built without it.
 */
export function withoutImplicit(
  records: LocalRecord[],
  stored: ReadonlySet<string>,
  implicit: Map<string, number>,
  opened: boolean,
): LocalRecord[] {
  return records.filter((record) => {
    const key = recordKey(record);
    if (stored.has(key) || !builtWithout(record)) return true;
    const digest = digestOf(record.value);
    if (opened) {
      implicit.set(key, digest);
      return false;
    }
    if (implicit.get(key) === digest) return false;
    implicit.delete(key);
    return true;
  });
}
