// What the load could not read or passed over: each stored record set aside with its sentence
// and a reset (the unsaved edits of a document whose file went can be kept as a new document
// instead), and each warning about a project folder with a way to hide it.
import type { LoadWarning, SetAsideRecord, WorkspaceStore } from "@/model/workspace";
import { errorMessage } from "@/lib/errors";
import { Button } from "@/ui";

export const RESET_FAILED = "Could not reset the stored record.";
export const KEEP_FAILED = "Could not keep the edits as a new document.";

export interface LoadNotesProps {
  store: WorkspaceStore;
  resetRecord(record: SetAsideRecord): Promise<void>;
  keepEdits(record: SetAsideRecord): Promise<void>;
  dismissWarning(warning: LoadWarning): void;
  reportError(message: string): void;
}

export function LoadNotes({ store, resetRecord, keepEdits, dismissWarning, reportError }: LoadNotesProps) {
  const records = store.setAsideRecords ?? [];
  const warnings = store.loadWarnings ?? [];
  if (records.length === 0 && warnings.length === 0) return null;
  const nameOf = (id: string) => store.workspaces.find((w) => w.id === id)?.name ?? id;
  return (
    <section
      aria-label="Stored data that could not be read"
      className="flex flex-col gap-1 border-b border-border-subtle px-3 py-2"
    >
      {records.map((record) => (
        <div
          key={`${record.workspaceId}\u0000${record.table}\u0000${record.id}`}
          data-set-aside-record={`${record.workspaceId}/${record.table}/${record.id}`}
          className="flex flex-wrap items-center gap-2 text-ui-sm"
        >
          <span className="font-medium">{record.label}</span>
          <span role="alert" className="text-content-secondary">
            {record.keepsEdits
              ? record.message
              : `${record.message} It is kept as it was stored and left out until it is reset.`}
          </span>
          {record.keepsEdits && (
            <Button
              type="button"
              size="xs"
              variant="secondary"
              aria-label={`Keep ${record.label} as a new document`}
              onClick={() =>
                void keepEdits(record).catch((error: unknown) => reportError(errorMessage(error, KEEP_FAILED)))
              }
            >
              Keep as new document
            </Button>
          )}
          <Button
            type="button"
            size="xs"
            variant="secondary"
            aria-label={record.keepsEdits ? `Discard ${record.label}` : `Reset ${record.label}`}
            onClick={() =>
              void resetRecord(record).catch((error: unknown) => reportError(errorMessage(error, RESET_FAILED)))
            }
          >
            {record.keepsEdits ? "Discard edits" : "Reset"}
          </Button>
        </div>
      ))}
      {warnings.map((warning, at) => (
        <div
          key={`warning-${at}`}
          data-load-warning={warning.workspaceId}
          className="flex flex-wrap items-center gap-2 text-ui-sm"
        >
          <span className="font-medium">{nameOf(warning.workspaceId)}</span>
          <span role="status" className="text-content-secondary">
            {warning.message}
          </span>
          <Button type="button" size="xs" variant="ghost" onClick={() => dismissWarning(warning)}>
            Dismiss
          </Button>
        </div>
      ))}
    </section>
  );
}
