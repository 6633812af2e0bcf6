// The workbench's commands as the palette lists them, and the key bindings that run them.
import { bindingConditions, type WorkbenchBindings, workbenchCommands, openSchema } from "@/features/workbench";
import { toggleSidebarPanel, type Workspace } from "@/model/workspace";
import type { DocumentCommands } from "./use-document-commands";
import type { RequestSessionsApi } from "./use-request-sessions";
import type { VariablesTabActions } from "./use-variables-tab-actions";
import { bindingDialogName, type FrameDialog } from "./workbench-dialogs";

export interface FrameBindingsInput {
  workspace: Workspace;
  editActive(change: (workspace: Workspace) => Workspace): void;
  documents: DocumentCommands;
  sessions: Pick<RequestSessionsApi, "actionsRef" | "pendingChoice">;
  variablesTab: Pick<VariablesTabActions, "show">;
  dialog: FrameDialog;
  setDialog(update: (dialog: FrameDialog) => FrameDialog): void;
  focusPasteTarget(): void;
  /** The shown application tab (the release notes), which takes the keyboard from the workspace. */
  applicationTab: { active: string | null; close(id: string): void };
}

export function frameBindings(input: FrameBindingsInput) {
  const { workspace, editActive, documents, sessions } = input;
  const commands = workbenchCommands({
    workspace,
    requestView: () => sessions.actionsRef.current,
    actions: {
      save: () => documents.saveActive(),
      revert: documents.revert,
      duplicate: documents.duplicate,
      openSchema: () => editActive((w) => openSchema(w)),
      newDocument: (kind) => documents.newDocument(kind),
      openCookies: documents.openCookies,
      openSettings: documents.openSettings,
      openVariables: () => input.variablesTab.show("effective"),
      toggleSidebar: () => editActive(toggleSidebarPanel),
      setView: documents.setView,
    },
  });
  const bindings: WorkbenchBindings = {
    commands,
    conditions: bindingConditions({
      workspaceActive: true,
      dialog: bindingDialogName(input.dialog),
      historicalChoicePending: sessions.pendingChoice !== null,
      releaseNotesShown: input.applicationTab.active !== null,
      openDocumentTabs: workspace.ui.openDocumentIds.length,
    }),
    togglePalette: () => input.setDialog((open) => (open === "palette" ? null : "palette")),
    closeDocument: () => {
      const { active, close } = input.applicationTab;
      if (active !== null) close(active);
      else documents.closeActive();
    },
    closeOtherDocuments: documents.closeOthers,
    closeAllDocuments: documents.closeAll,
    focusPasteTarget: input.focusPasteTarget,
  };
  return { commands, bindings };
}
