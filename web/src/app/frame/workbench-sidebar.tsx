// The sidebar beside the documents: the document tree or the request history, in a panel that
// opens and closes sideways, with its resizer.
import { RequestHistoryPanel, isHistoricalDocument } from "@/features/history";
import { deleteFolder, DocumentSidebar, moveDocuments, moveFolder, reorderSidebarItem } from "@/features/workbench";
import { pinDocumentTab, previewDocumentTab, type Workspace } from "@/model/workspace";
import type { ExtensionRegistry } from "@/features/extensions";
import { errorMessage } from "@/lib/errors";
import { Collapsible } from "@/ui";
import type { DocumentCommands } from "./use-document-commands";
import { activeRequestOf, type RequestSessionsApi } from "./use-request-sessions";
import type { useSidebarResize } from "./use-sidebar-resize";
import type { FrameDialog } from "./workbench-dialogs";

export interface WorkbenchSidebarProps {
  workspace: Workspace;
  registry: Pick<ExtensionRegistry, "documentTypes">;
  resize: ReturnType<typeof useSidebarResize>;
  documents: DocumentCommands;
  sessions: Pick<RequestSessionsApi, "openHistoryEntry">;
  editActive(change: (workspace: Workspace) => Workspace): void;
  leave(): void;
  setDialog(dialog: FrameDialog): void;
  reportError(message: string): void;
  openWorkspaceFolder(id: string): Promise<unknown>;
}

function DocumentTree(props: WorkbenchSidebarProps) {
  const { workspace, documents, editActive, setDialog, reportError } = props;
  return (
    <DocumentSidebar
      key={workspace.id}
      workspace={workspace}
      extensionTypes={props.registry.documentTypes}
      onOpen={(id) => {
        props.leave();
        editActive((w) => previewDocumentTab(w, id));
      }}
      onPin={(id) => editActive((w) => pinDocumentTab(w, id))}
      onNew={documents.newDocument}
      onNewExtension={documents.newExtensionDocument}
      onNewFolder={(parentId) => setDialog({ newFolder: parentId })}
      onDuplicate={documents.duplicate}
      onDiscard={documents.revert}
      onDiscardAll={documents.discardAll}
      onDelete={documents.remove}
      onRename={(id) => setDialog({ renameDocument: id })}
      onMoveDocument={(id, folderId) => editActive((w) => moveDocuments(w, [id], folderId))}
      onMoveDocuments={(ids, folderId) => editActive((w) => moveDocuments(w, ids, folderId))}
      onReorderDocument={(dragged, target, position) =>
        editActive((w) => reorderSidebarItem(w, dragged, target, position))
      }
      onMoveFolder={(id, parentId) => editActive((w) => moveFolder(w, id, parentId))}
      onRenameFolder={(id) => setDialog({ renameFolder: id })}
      onDeleteFolder={(id) => editActive((w) => deleteFolder(w, id))}
      onOpenFolder={() => {
        reportError("");
        props
          .openWorkspaceFolder(workspace.id)
          .catch((error: unknown) => reportError(errorMessage(error, "Cannot open project folder")));
      }}
    />
  );
}

export function WorkbenchSidebar(props: WorkbenchSidebarProps) {
  const { workspace, resize } = props;
  const { width } = resize;
  const activeRequest = activeRequestOf(workspace);
  return (
    <>
      <Collapsible
        open={workspace.ui.sidebarOpen}
        orientation="horizontal"
        style={{
          ["--sidebar-width" as string]: `${width}rem`,
          width: workspace.ui.sidebarOpen ? `${width}rem` : 0,
          ...(resize.resizing ? { transition: "none" } : {}),
        }}
        className="min-h-0 border-r border-border-subtle"
      >
        {workspace.ui.sidebarActivity === "history" ? (
          <aside id="workspace-sidebar" aria-label="Workspace history" className="h-full overflow-auto">
            <RequestHistoryPanel
              workspaceId={workspace.id}
              {...(activeRequest && isHistoricalDocument(activeRequest)
                ? { selectedId: activeRequest.historical.entryId }
                : {})}
              onOpen={(entryId) => props.sessions.openHistoryEntry(entryId)}
            />
          </aside>
        ) : (
          <DocumentTree {...props} />
        )}
      </Collapsible>
      {workspace.ui.sidebarOpen && (
        <div {...resize.separator} className="w-1 cursor-col-resize bg-border-subtle hover:bg-border-default" />
      )}
    </>
  );
}
