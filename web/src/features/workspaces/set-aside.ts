// What a stored record that the load set aside holds, told in the user's words.
import { documentTitle, type Workspace } from "@/model/workspace";
import { GLOBAL_VARIABLES_RECORD } from "./global-variables";
import { RECORD_DAMAGED } from "./stored-records";

/** Names and ids come from the user's data: a long one is cut, not shown whole. */
const SHOWN_CHARACTERS = 64;

function shown(text: string): string {
  const characters = [...text];
  return characters.length <= SHOWN_CHARACTERS ? text : `${characters.slice(0, SHOWN_CHARACTERS).join("")}…`;
}

/**
 * The label of a stored record of the workspace (null for the global records): what it holds,
 * and whose it is.
 */
export function setAsideLabel(
  record: { table: string; id: string; value?: unknown },
  workspace: Workspace | null,
): string {
  const { table } = record;
  // A record kept aside is told as the record it was.
  const id = "value" in record ? (asideOf({ id: record.id, value: record.value }) ?? record).id : record.id;
  if (workspace === null) {
    if (table === GLOBAL_VARIABLES_RECORD.table && id === GLOBAL_VARIABLES_RECORD.id) return "Global variables";
    return `Stored global record “${shown(`${table}/${id}`)}”`;
  }
  const owner = `“${shown(workspace.name)}”`;
  const document = workspace.documents.find((d) => d.id === id);
  // A draft whose document is gone still holds the name it was edited under.
  const stored =
    "value" in record
      ? asideOf({ id: record.id, value: record.value })
        ? (record.value as Partial<AsideValue>)?.value
        : record.value
      : undefined;
  const name =
    table === "drafts" && typeof stored === "object" && stored !== null
      ? (stored as { name?: unknown }).name
      : undefined;
  const of = document
    ? `“${shown(documentTitle(document))}”`
    : typeof name === "string" && name.trim() !== ""
      ? `“${shown(name)}”`
      : "a document";
  if (table === "workspace_local_state" && id === "state") return `Open tabs and layout of ${owner}`;
  if (table === "workspace_local_state" && id === "dynamic-variable-cache")
    return `Dynamic variable results of ${owner}`;
  if (table === "drafts") return `Unsaved changes of ${of} in ${owner}`;
  if (table === "document_session_state") return `Editor state of ${of} in ${owner}`;
  if (table === "schema_cache") return `Cached schema of ${of} in ${owner}`;
  if (table === "attachments") return `A request attachment in ${owner}`;
  if (table === "cookie_jar") return `A stored cookie in ${owner}`;
  return `Stored record “${shown(`${table}/${id}`)}” of ${owner}`;
}

/**
 * A record set aside keeps its stored value under a key of its own once new data for its key is
 * saved: the same table, this prefix before its id. What it holds is wrapped with the sentence
 * that says why it could not be read, so that every later load lists it, until it is reset.
 */
const ASIDE_PREFIX = "set-aside:";

export interface AsideValue {
  setAside: { id: string; message: string };
  value: unknown;
}

/** The record that keeps a set-aside record's stored value aside, under an id no record in `taken` has. */
export function asideRecordOf(
  record: { table: string; id: string; value: unknown },
  message: string,
  taken: (id: string) => boolean,
): { table: string; id: string; value: AsideValue } {
  return {
    table: record.table,
    id: asideIdOf(record.id, taken),
    value: { setAside: { id: record.id, message }, value: record.value },
  };
}

/** The id a set-aside record of `id` is kept under, distinct from every id in `taken`. */
export function asideIdOf(id: string, taken: (id: string) => boolean): string {
  let aside = `${ASIDE_PREFIX}${id}`;
  for (let n = 2; taken(aside); n += 1) aside = `${ASIDE_PREFIX}${id}:${n}`;
  return aside;
}

/** What a record kept aside holds: the id it was read under and why it could not be read. */
export function asideOf(record: { id: string; value: unknown }): { id: string; message: string } | null {
  if (!record.id.startsWith(ASIDE_PREFIX)) return null;
  const value = record.value as Partial<AsideValue> | null;
  const told = typeof value === "object" && value !== null ? value.setAside : undefined;
  return {
    id: typeof told?.id === "string" ? told.id : record.id.slice(ASIDE_PREFIX.length),
    message: typeof told?.message === "string" ? told.message : RECORD_DAMAGED,
  };
}
