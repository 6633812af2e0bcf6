// The unsaved edits of saved documents whose files went while the workspace was open: stored at
// once under keys of their own, with the sentence that says the file went while Yorl was open,
// so that every later start lists them named until the user keeps or discards them.
import { asideIdOf, asideOf, DRAFT_FILE_GONE_OPEN, type LocalRecord } from "@/features/workspaces";
import type { Workspace } from "@/model/workspace";
import type { PersistenceBackend } from "./backend";
import { recordKey } from "./commit-plan";
import { setAsideInto } from "./set-aside-records";
import { recordsChanged, type WorkspaceEntry } from "./workspace-entry";

/**
 * The record changes that keep each draft of `gone` aside, with the attachments it holds, and
 * the drafts kept. A draft set aside so
 * before (a reconciliation that started again) keeps its key, its newer edits replacing the
 * stored ones; the draft under the document's own key is removed.
 */
export function goneAside(
  gone: readonly LocalRecord[],
  stored: readonly LocalRecord[],
): { changes: LocalRecord[]; aside: LocalRecord[] } {
  const keys = new Set(stored.map(recordKey));
  const changes: LocalRecord[] = [];
  const aside: LocalRecord[] = [];
  for (const draft of gone) {
    // An attachment the edits hold is stored as it is: saves keep those of records set aside.
    if (draft.table !== "drafts") {
      changes.push(draft);
      continue;
    }
    const before = stored.find((r) => {
      const told = r.table === draft.table ? asideOf(r) : null;
      return told?.id === draft.id && told.message === DRAFT_FILE_GONE_OPEN;
    });
    const id =
      before?.id ?? asideIdOf(draft.id, (candidate) => keys.has(recordKey({ table: draft.table, id: candidate })));
    const record = {
      table: draft.table,
      id,
      value: { setAside: { id: draft.id, message: DRAFT_FILE_GONE_OPEN }, value: draft.value },
    };
    keys.add(recordKey(record));
    aside.push(record);
    changes.push(record);
    if (keys.has(recordKey(draft))) changes.push({ table: draft.table, id: draft.id, value: null });
  }
  return { changes, aside };
}

/**
 * Stores the drafts of `gone` aside and answers the entry that lists them, named by the names
 * they hold (invariant 7: saves neither write nor delete them from now on).
 */
export async function setGoneAside(
  backend: Pick<PersistenceBackend, "commit">,
  entry: WorkspaceEntry,
  gone: readonly LocalRecord[],
  workspace: Workspace,
): Promise<WorkspaceEntry> {
  const id = entry.snapshot.id;
  const { changes, aside } = goneAside(gone, entry.snapshot.local);
  await backend.commit(id, [], changes);
  const local = new Map(entry.snapshot.local.map((r) => [recordKey(r), r]));
  for (const change of changes) {
    if (change.value === null) local.delete(recordKey(change));
    else local.set(recordKey(change), change);
  }
  const next = recordsChanged(entry, [...local.values()]);
  for (const record of aside) setAsideInto(next.setAside, id, record, workspace, DRAFT_FILE_GONE_OPEN);
  return next;
}
