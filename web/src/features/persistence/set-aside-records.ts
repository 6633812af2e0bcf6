// The records a load could not read, held by record key with the sentence that says why.
import { keepsEdits, setAsideLabel, type LocalRecord } from "@/features/workspaces";
import type { SetAsideRecord, Workspace } from "@/model/workspace";
import { recordKey } from "./commit-plan";

/** Sets a stored record of a workspace (or of "__global__", with no workspace) aside by its key. */
export function setAsideInto(
  records: Map<string, SetAsideRecord>,
  workspaceId: string,
  record: Pick<LocalRecord, "table" | "id"> & { value?: unknown },
  workspace: Workspace | null,
  message: string,
): void {
  records.set(recordKey(record), {
    workspaceId,
    table: record.table,
    id: record.id,
    label: setAsideLabel(record, workspace),
    message,
    ...(keepsEdits(record.table, message) ? { keepsEdits: true } : {}),
  });
}
