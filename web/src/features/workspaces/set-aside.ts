// What a stored record that the load set aside holds, told in the user's words.
import { documentTitle, type Workspace } from "@/model/workspace";
import { GLOBAL_VARIABLES_RECORD } from "./global-variables";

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
export function setAsideLabel(record: { table: string; id: string }, workspace: Workspace | null): string {
  const { table, id } = record;
  if (workspace === null) {
    if (table === GLOBAL_VARIABLES_RECORD.table && id === GLOBAL_VARIABLES_RECORD.id) return "Global variables";
    return `Stored global record “${shown(`${table}/${id}`)}”`;
  }
  const owner = `“${shown(workspace.name)}”`;
  const document = workspace.documents.find((d) => d.id === id);
  const of = document ? `“${shown(documentTitle(document))}”` : "a document";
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
