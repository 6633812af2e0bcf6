// Records a load did without. A workspace read from files another program wrote has no local
// records yet: the load builds each document's editor state, the tab layout and the caches from
// the files and defaults alone. Writing those back would make the first save of a large project
// write a record for every document although nothing changed, so a record the store does not
// hold is written only once the part of the model it is made from changes.
import type { Workspace, WorkspaceDocument } from "@/model/workspace";
import type { LocalRecord } from "./backend";
import { recordKey } from "./commit-plan";

/** The parts of the model a record is made from (compared by identity: the model is never changed in place). */
function sourcesOf(
  workspace: Workspace,
  documents: ReadonlyMap<string, WorkspaceDocument>,
  record: LocalRecord,
): readonly unknown[] | undefined {
  const { table, id } = record;
  if (table === "document_session_state" || table === "schema_cache") {
    const document = documents.get(id);
    return document ? [document] : undefined;
  }
  if (table !== "workspace_local_state") return undefined;
  if (id === "state") return [workspace.ui, workspace.activeEnvironmentId, workspace.documents];
  if (id === "dynamic-variable-cache") return [workspace.dynamicVariableCache, workspace.variables];
  if (id === "auth-runtime") return [workspace.requestConfig.auth];
  return undefined;
}

const same = (a: readonly unknown[], b: readonly unknown[]) => a.length === b.length && a.every((v, i) => v === b[i]);

/**
 * The records to save, without those the store does not hold whose parts of the model are
 * still those the load built without them. `implicit` holds, by record key, those parts for
 * every record left out so far; `opened` says the workspace is the very one the load
 * assembled, so that every record it maps to and the store lacks was built without one.
 */
export function withoutImplicit(
  workspace: Workspace,
  records: LocalRecord[],
  stored: ReadonlySet<string>,
  implicit: Map<string, readonly unknown[]>,
  opened: boolean,
): LocalRecord[] {
  // Documents are looked up once each, not by a walk of the list for every record.
  const documents = new Map(workspace.documents.map((d) => [d.id, d]));
  return records.filter((record) => {
    const key = recordKey(record);
    if (stored.has(key)) return true;
    const now = sourcesOf(workspace, documents, record);
    if (now === undefined) return true;
    if (opened) {
      implicit.set(key, now);
      return false;
    }
    const then = implicit.get(key);
    if (then && same(then, now)) return false;
    implicit.delete(key);
    return true;
  });
}
