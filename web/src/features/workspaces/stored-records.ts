// The local records a workspace is assembled from, and the checks that set aside one that cannot
// be read.
import { isObject, isText } from "@/lib/guards";
import { createWorkspaceUi, type Workspace } from "@/model/workspace";
import { MISSING_SHARED_AUTH, normalizeWorkspace } from "./normalize";
import { SECRET_PLACEHOLDER } from "./secrets";

export interface LocalRecord {
  table: string;
  id: string;
  value: unknown;
}

/** Hears of a stored record that cannot be read, with the sentence that says why. */
export type SetAside = (record: LocalRecord, message: string) => void;

export const RECORD_DAMAGED = "The stored value is not in a form this version can read.";
export const RECORD_MISPLACED = "The stored value belongs to another record.";

/**
 * Why a stored record the assembly reads cannot be read at all, or null when its shape can be
 * read (values inside it are still checked, and mended, where they are used).
 */
export function recordProblem(record: LocalRecord): string | null {
  const { table, id, value } = record;
  if (table === "workspace_local_state" && id === "state") {
    const ok =
      isObject(value) &&
      isObject(value.ui) &&
      Array.isArray(value.ui.openDocumentIds) &&
      (value.activeEnvironmentId === undefined ||
        value.activeEnvironmentId === null ||
        isText(value.activeEnvironmentId));
    return ok ? null : RECORD_DAMAGED;
  }
  if (table === "workspace_local_state" && id === "dynamic-variable-cache") {
    // Each entry an object of its own, not a secret placeholder standing for one.
    const entry = (item: unknown) => isObject(item) && !(SECRET_PLACEHOLDER in item);
    return isObject(value) && Object.values(value).every(entry) ? null : RECORD_DAMAGED;
  }
  if (table === "drafts" || table === "document_session_state" || table === "schema_cache") {
    return isObject(value) ? null : RECORD_DAMAGED;
  }
  if (table === "attachments") return isObject(value) && value.version === 1 ? null : RECORD_DAMAGED;
  if (table === "cookie_jar") {
    if (!isObject(value)) return RECORD_DAMAGED;
    return value.id === id ? null : RECORD_MISPLACED;
  }
  return null;
}

/** The sentence of a record that failed a check; a fault of the code reading it tells no detail. */
export const reasonOf = (error: unknown): string =>
  error instanceof Error && error.constructor === Error ? error.message : RECORD_DAMAGED;

/**
 * Checks a document of a record on its own, in a workspace of `workspace`'s shared
 * configuration, before it joins the others: one that could not be opened is set aside. The
 * sentences about files are not told of a record (an unknown kind or a missing part is a record
 * this version cannot read, like any other damaged one); a missing shared profile is told, as it
 * names what the record points at.
 */
export function checkDocument(workspace: Workspace, document: unknown): void {
  try {
    normalizeWorkspace({
      ...workspace,
      variables: [],
      environments: [],
      documents: [document],
      extraResources: [],
      ui: createWorkspaceUi([]),
    });
  } catch (error) {
    const told = error instanceof Error && error.message === MISSING_SHARED_AUTH;
    throw new Error(told ? error.message : RECORD_DAMAGED, {
      cause: error,
    });
  }
}
