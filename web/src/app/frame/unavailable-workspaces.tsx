// The workspaces that could not be opened at load, each with its sentence, a reload and a delete.
import type { UnavailableWorkspace } from "@/model/workspace";
import { errorMessage } from "@/lib/errors";
import { Button } from "@/ui";

export interface UnavailableWorkspacesProps {
  entries: readonly UnavailableWorkspace[];
  reloadWorkspace(id: string): Promise<void>;
  deleteWorkspace(id: string): Promise<void>;
  reportError(message: string): void;
}

export function UnavailableWorkspaces({
  entries,
  reloadWorkspace,
  deleteWorkspace,
  reportError,
}: UnavailableWorkspacesProps) {
  if (entries.length === 0) return null;
  return (
    <section
      aria-label="Workspaces that could not be opened"
      className="flex flex-col gap-1 border-b border-border-subtle px-3 py-2"
    >
      {entries.map((entry) => (
        <div
          key={entry.id}
          data-unavailable-workspace={entry.id}
          className="flex flex-wrap items-center gap-2 text-ui-sm"
        >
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
          <Button
            type="button"
            size="xs"
            variant="ghost"
            onClick={() =>
              void deleteWorkspace(entry.id).catch((error: unknown) =>
                reportError(errorMessage(error, "Could not delete the workspace.")),
              )
            }
          >
            Delete
          </Button>
        </div>
      ))}
    </section>
  );
}
