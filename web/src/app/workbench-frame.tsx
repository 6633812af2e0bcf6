import { useEffect } from "react";
import { useWorkbenchStore } from "@/features/workbench/use-workbench-store";
import { createHttpDocument, createWorkspace, type Workspace } from "@/features/workspaces/model";
import { Button, useToast } from "@/ui";
import { useApplicationServices } from "./services-context";
import { useUpdate } from "./updates";

const SAVE_ERROR_ID = "workspace-save-error";

/** A new saved request at the end of the workspace, open and active. */
function withNewRequest(workspace: Workspace): Workspace {
  const document = createHttpDocument();
  const count = workspace.documents.filter((d) => d.saved).length + 1;
  const saved = { ...document, name: `Request ${count}`, saved: true, savedRequest: document.request };
  return {
    ...workspace,
    documents: [...workspace.documents, saved],
    ui: { ...workspace.ui, openDocumentIds: [...workspace.ui.openDocumentIds, saved.id], activeDocumentId: saved.id },
  };
}

// What "/workbench" shows until the workbench shell itself is built: the product, where it runs,
// the version the native half reports, and the loaded workspaces with their saved documents.
export function Workbench() {
  const { runtime } = useApplicationServices();
  const { version } = useUpdate();
  const { store, setStore, updateWorkspace, loadError, saveError, retry, retrySave } = useWorkbenchStore();
  const { notify, dismiss } = useToast();

  useEffect(() => {
    if (saveError === "") {
      dismiss(SAVE_ERROR_ID);
      return;
    }
    notify({
      id: SAVE_ERROR_ID,
      title: "Could not save workspace",
      description: saveError,
      variant: "error",
      actions: (
        <Button type="button" size="sm" onClick={() => void retrySave().catch(() => {})}>
          Reload and retry
        </Button>
      ),
    });
  }, [saveError, notify, dismiss, retrySave]);

  const addWorkspace = () =>
    setStore((previous) => {
      if (!previous) return previous;
      const workspace = createWorkspace(`Workspace ${previous.workspaces.length + 1}`);
      return { ...previous, workspaces: [...previous.workspaces, workspace], activeWorkspaceId: workspace.id };
    });

  return (
    <main data-testid="app-frame" className="flex h-full flex-col items-center justify-center gap-2">
      <h1 className="text-lg font-semibold">Yorl</h1>
      <p data-testid="app-status" className="text-content-secondary">
        {runtime.kind === "desktop" ? "Desktop" : "Browser preview"}
      </p>
      <p data-testid="app-version" className="text-content-tertiary">
        {version}
      </p>
      {loadError !== "" && (
        <div role="alert" className="flex items-center gap-2">
          <span data-testid="load-error">{loadError}</span>
          <Button type="button" size="sm" onClick={retry}>
            Retry loading workspaces
          </Button>
        </div>
      )}
      {store && (
        <section aria-label="Workspaces" className="flex flex-col items-center gap-2">
          <ul data-testid="workspaces" className="flex flex-col gap-1">
            {store.workspaces.map((workspace) => (
              <li
                key={workspace.id}
                data-workspace-id={workspace.id}
                data-active={workspace.id === store.activeWorkspaceId}
              >
                <span className="font-medium">{workspace.name}</span>
                <ul className="ml-4 text-content-secondary">
                  {workspace.documents
                    .filter((document) => document.saved)
                    .map((document) => (
                      <li key={document.id} data-document-id={document.id}>
                        {document.name}
                      </li>
                    ))}
                </ul>
              </li>
            ))}
          </ul>
          <div className="flex gap-2">
            <Button type="button" size="sm" onClick={addWorkspace}>
              New workspace
            </Button>
            <Button type="button" size="sm" onClick={() => updateWorkspace(store.activeWorkspaceId, withNewRequest)}>
              New request
            </Button>
          </div>
        </section>
      )}
    </main>
  );
}
