// The dialogs over the workbench: at most one of the frame's own (palette, names, imports), the
// import report, and the choice a historical execution asks for over unsaved changes.
import { ImportReportDialog, ImportSourceDialog } from "@/features/import";
import {
  addFolder,
  renameDocument,
  renameFolder,
  addEnvironment,
  createEnvironment,
  environmentNameProblem,
  environmentScope,
  addWorkspace,
  CommandPalette,
  type workbenchCommands,
} from "@/features/workbench";
import { documentTitle, previewDocumentTab, type Workspace, type WorkspaceStore } from "@/model/workspace";
import { Button, ModalDialog, NamePromptDialog } from "@/ui";
import { activeRequestOf, type RequestSessionsApi } from "./use-request-sessions";
import type { DocumentCommands } from "./use-document-commands";
import type { ImportActions } from "./use-import-actions";
import type { VariablesTabActions } from "./use-variables-tab-actions";

export type FrameDialog =
  | null
  | "palette"
  | "new-workspace"
  | "new-environment"
  | "import-workspace"
  | "import-environment"
  | "save-document"
  | { newFolder: string | undefined }
  | { renameDocument: string }
  | { renameFolder: string };

/** The dialog's name as the key bindings know it. */
export function bindingDialogName(dialog: FrameDialog): string | null {
  return dialog === null ? null : typeof dialog === "string" ? dialog : "dialog";
}

export interface WorkbenchDialogsProps {
  dialog: FrameDialog;
  close(): void;
  workspace: Workspace;
  setStore(update: (model: WorkspaceStore | null) => WorkspaceStore | null): void;
  editActive(change: (workspace: Workspace) => Workspace): void;
  palette: ReturnType<typeof workbenchCommands>;
  documents: DocumentCommands;
  sessions: RequestSessionsApi;
  variablesTab: VariablesTabActions;
  imports: ImportActions;
}

function HistoricalChoice({ sessions }: { sessions: RequestSessionsApi }) {
  const choice = sessions.pendingChoice;
  if (!choice) return null;
  return (
    <ModalDialog title="This document has unsaved changes" onClose={sessions.cancelChoice}>
      <p>
        Use the historical request as a working copy? Replacing current changes does not save the document. The
        historical execution stays unchanged.
      </p>
      <div className="mt-4 flex justify-end gap-2">
        <Button type="button" variant="ghost" onClick={sessions.cancelChoice}>
          Cancel
        </Button>
        <Button
          type="button"
          variant="secondary"
          onClick={() => sessions.applyHistorical(choice.document, choice.send, "draft")}
        >
          Create new draft
        </Button>
        <Button type="button" onClick={() => sessions.applyHistorical(choice.document, choice.send, "replace")}>
          Replace current changes
        </Button>
      </div>
    </ModalDialog>
  );
}

/** A dialog that asks for a name and closes once the name is used. */
function NameDialog(props: {
  title: string;
  label: string;
  initial?: string;
  validate?: (name: string) => string | null;
  onName(name: string): void;
  close(): void;
}) {
  return (
    <NamePromptDialog
      title={props.title}
      label={props.label}
      initial={props.initial ?? ""}
      {...(props.validate ? { validate: props.validate } : {})}
      onSave={(name) => {
        props.onName(name);
        props.close();
      }}
      onClose={props.close}
    />
  );
}

function FrameDialogs(props: WorkbenchDialogsProps) {
  const { dialog, close, workspace, editActive, imports } = props;
  const activeRequest = activeRequestOf(workspace);
  if (dialog === null) return null;
  switch (dialog) {
    case "palette":
      return (
        <CommandPalette
          workspace={workspace}
          actions={props.palette}
          onOpenDocument={(id) => {
            close();
            editActive((w) => previewDocumentTab(w, id));
          }}
          onClose={close}
        />
      );
    case "new-workspace":
      return (
        <NameDialog
          title="New workspace"
          label="Workspace name"
          onName={(name) => props.setStore((m) => (m ? addWorkspace(m, name) : m))}
          close={close}
        />
      );
    case "import-workspace":
      return <ImportSourceDialog onImport={imports.importWorkspace} onClose={close} />;
    case "import-environment":
      return <ImportSourceDialog target="environment" onImport={imports.importEnvironment} onClose={close} />;
    case "new-environment":
      return (
        <NameDialog
          title="New environment"
          label="Environment name"
          validate={(name) => environmentNameProblem(workspace, name)}
          onName={(name) => {
            const environment = createEnvironment(name);
            editActive((w) => addEnvironment(w, environment));
            props.variablesTab.show(environmentScope(environment.id));
          }}
          close={close}
        />
      );
    case "save-document":
      if (!activeRequest) return null;
      return (
        <NameDialog
          title="Save document"
          label="Document name"
          initial={documentTitle(activeRequest)}
          onName={(name) => props.documents.saveActiveAs(activeRequest.id, name)}
          close={close}
        />
      );
  }
  if ("newFolder" in dialog) {
    return (
      <NameDialog
        title="New folder"
        label="Folder name"
        onName={(name) => editActive((w) => addFolder(w, name, dialog.newFolder))}
        close={close}
      />
    );
  }
  if ("renameDocument" in dialog) {
    const renamed = workspace.documents.find((d) => d.id === dialog.renameDocument);
    if (!renamed) return null;
    return (
      <NameDialog
        title="Rename document"
        label="Document name"
        initial={documentTitle(renamed)}
        onName={(name) => editActive((w) => renameDocument(w, renamed.id, name))}
        close={close}
      />
    );
  }
  const folder = (workspace.extraResources ?? []).find((r) => r.kind === "folder" && r.id === dialog.renameFolder);
  if (!folder) return null;
  return (
    <NameDialog
      title="Rename folder"
      label="Folder name"
      initial={folder.name}
      onName={(name) => editActive((w) => renameFolder(w, folder.id, name))}
      close={close}
    />
  );
}

export function WorkbenchDialogs(props: WorkbenchDialogsProps) {
  return (
    <>
      <HistoricalChoice sessions={props.sessions} />
      <FrameDialogs {...props} />
      {props.imports.report && <ImportReportDialog report={props.imports.report} onClose={props.imports.closeReport} />}
    </>
  );
}
