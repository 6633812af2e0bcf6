// The workspaces that could not be opened at load, each with its sentence, a reload and a delete
// that first asks, saying what goes from disk.
import { useState } from "react";
import { deletionQuestion } from "@/features/workbench";
import type { UnavailableWorkspace, WorkspaceStore } from "@/model/workspace";
import { errorMessage } from "@/lib/errors";
import { Button } from "@/ui";

export interface UnavailableWorkspacesProps {
  entries: readonly UnavailableWorkspace[];
  /** The empty workspace shown in their place, when none of the stored ones opened. */
  standInName?: string;
  reloadWorkspace(id: string): Promise<void>;
  deleteWorkspace(id: string): Promise<void>;
  reportError(message: string): void;
}

/** The name of the stand-in workspace, while it is still there. */
export function standInOf(store: WorkspaceStore): { standInName?: string } {
  const standIn = store.workspaces.find((w) => w.id === store.standInWorkspaceId);
  return standIn ? { standInName: standIn.name } : {};
}

function UnavailableEntry({
  entry,
  reloadWorkspace,
  deleteWorkspace,
  reportError,
}: Omit<UnavailableWorkspacesProps, "entries" | "standInName"> & { entry: UnavailableWorkspace }) {
  const [confirming, setConfirming] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const remove = () => {
    setDeleting(true);
    void deleteWorkspace(entry.id)
      .catch((error: unknown) => reportError(errorMessage(error, "Could not delete the workspace.")))
      .finally(() => setDeleting(false));
  };
  return (
    <div data-unavailable-workspace={entry.id} className="flex flex-wrap items-center gap-2 text-ui-sm">
      <span className="font-medium">{entry.name}</span>
      {entry.path !== undefined && <code className="font-code text-content-secondary">{entry.path}</code>}
      <span role="alert" className="text-content-secondary">
        {entry.message}
      </span>
      <Button
        type="button"
        size="xs"
        variant="secondary"
        onClick={() => void reloadWorkspace(entry.id).catch(() => undefined)}
      >
        Reload
      </Button>
      {confirming ? (
        <span role="group" aria-label={`Delete “${entry.name}”`} className="flex flex-wrap items-center gap-2">
          <span className="text-content-primary">{deletionQuestion(entry.name, entry.folder)}</span>
          <Button type="button" size="xs" variant="ghost" onClick={() => setConfirming(false)}>
            Cancel
          </Button>
          <Button
            type="button"
            size="xs"
            variant="secondary"
            className="text-accent-red"
            disabled={deleting}
            onClick={remove}
          >
            {deleting ? "Deleting…" : "Delete permanently"}
          </Button>
        </span>
      ) : (
        <Button type="button" size="xs" variant="ghost" onClick={() => setConfirming(true)}>
          Delete
        </Button>
      )}
    </div>
  );
}

export function UnavailableWorkspaces({ entries, standInName, ...actions }: UnavailableWorkspacesProps) {
  if (entries.length === 0) return null;
  return (
    <section
      aria-label="Workspaces that could not be opened"
      className="flex flex-col gap-1 border-b border-border-subtle px-3 py-2"
    >
      {standInName !== undefined && (
        <p className="text-ui-sm text-content-secondary">
          {`“${standInName}” is a new, empty workspace shown until one of these opens: what you add to it is kept in a workspace of its own, not in them.`}
        </p>
      )}
      {entries.map((entry) => (
        <UnavailableEntry key={entry.id} entry={entry} {...actions} />
      ))}
    </section>
  );
}
