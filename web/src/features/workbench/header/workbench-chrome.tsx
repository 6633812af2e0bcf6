// The workbench's header, command palette, keyboard bindings and the header's dialogs, wired
// to the model through the store's edit functions.
import { useMemo, useState } from "react";
import { useApplicationServices } from "@/app/services-context";
import { WorkspaceCookieJar } from "@/features/requests/cookie-jar";
import {
  closeDocumentTab,
  closeWorkspaceTab,
  copyDocument,
  previewDocumentTab,
  revertDocument,
  toggleSidebarPanel,
  type Workspace,
} from "@/features/workspaces/model";
import { NamePromptDialog, useToast } from "@/ui";
import { bindingConditions, useWorkbenchBindings } from "../commands/use-workbench-bindings";
import { workbenchCommands, type RequestViewHandle } from "../commands/workbench-commands";
import { addNewDocument, closeAllTabs, closeOtherTabs, openCookiesTab, openSettingsTab } from "../document-actions";
import { withLayoutMode } from "../layout/layout-modes";
import { CommandPalette } from "../palette/command-palette";
import type { WorkbenchStore } from "../use-workbench-store";
import {
  addEnvironment,
  createEnvironment,
  environmentNameProblem,
  environmentScope,
  INITIAL_VARIABLES_TAB,
  type VariablesTabState,
} from "../operations/variables";
import {
  addWorkspace,
  selectEnvironment,
  switchWorkspace,
  UNLOCK_FAILED,
  loadSensitiveVariables,
} from "../operations/workspaces";
import { WorkspaceHeader } from "./workspace-header";

export type ChromeDialog = "palette" | "new-workspace" | "new-environment" | null;

const ACTION_FAILED_ID = "workspace-action-error";

function openVariablesTab(workspace: Workspace): Workspace {
  return {
    ...workspace,
    ui: {
      ...workspace.ui,
      variablesTabOpen: true,
      variablesTabActive: true,
      cookiesTabActive: false,
      settingsTabActive: false,
    },
  };
}

export interface WorkbenchChromeProps {
  workbench: Pick<WorkbenchStore, "store" | "setStore" | "updateWorkspace">;
  /** The request view mounted for the active document, when there is one. */
  requestView?: () => RequestViewHandle | null;
}

export function WorkbenchChrome({ workbench, requestView = () => null }: WorkbenchChromeProps) {
  const store = workbench.store;
  const workspace = store?.workspaces.find((w) => w.id === store.activeWorkspaceId);
  if (!store || !workspace) return null;
  return <LoadedChrome workbench={workbench} store={store} workspace={workspace} requestView={requestView} />;
}

interface LoadedChromeProps {
  workbench: WorkbenchChromeProps["workbench"];
  store: NonNullable<WorkbenchStore["store"]>;
  workspace: Workspace;
  requestView: () => RequestViewHandle | null;
}

function LoadedChrome({ workbench, store, workspace, requestView }: LoadedChromeProps) {
  const { setStore, updateWorkspace } = workbench;
  const { persistence } = useApplicationServices();
  const { notify } = useToast();
  const [dialog, setDialog] = useState<ChromeDialog>(null);
  const [, setVariablesTab] = useState<VariablesTabState>(INITIAL_VARIABLES_TAB);
  // One jar per stored cookie list; the request road keeps it current.
  const cookies = workspace.cookies;
  const cookieJar = useMemo(() => new WorkspaceCookieJar(cookies), [cookies]);

  const actionFailed = (description: string) =>
    notify({ id: ACTION_FAILED_ID, title: "Action failed", description, variant: "error" });
  const edit = (change: (w: Workspace) => Workspace) => updateWorkspace(workspace.id, change);
  const showVariables = (scope: VariablesTabState["scope"]) => {
    setVariablesTab({ scope, selectedId: null, draft: null });
    edit(openVariablesTab);
  };

  const onEnvironment = (environmentId: string | null) => {
    const chosen = workspace.environments.find((e) => e.id === environmentId);
    const unlock = chosen ? loadSensitiveVariables(chosen, persistence.secure) : Promise.resolve(undefined);
    unlock.then(
      (unlocked) => updateWorkspace(workspace.id, (current) => selectEnvironment(current, environmentId, unlocked)),
      () => actionFailed(UNLOCK_FAILED),
    );
  };

  const onEditEnvironment = () => {
    const active = workspace.environments.find((e) => e.id === workspace.activeEnvironmentId);
    if (!active) {
      showVariables("effective");
      return;
    }
    loadSensitiveVariables(active, persistence.secure).then(
      (unlocked) => {
        updateWorkspace(workspace.id, (current) => ({
          ...current,
          environments: current.environments.map((e) => (e.id === unlocked.id ? unlocked : e)),
        }));
        showVariables(environmentScope(active.id));
      },
      () => actionFailed(UNLOCK_FAILED),
    );
  };

  const setView = (view: Workspace["ui"]["view"]) => edit((w) => withLayoutMode(w, view));
  const commands = workbenchCommands({
    workspace,
    requestView,
    actions: {
      save: (id) =>
        edit((w) => ({
          ...w,
          documents: w.documents.map((d) =>
            d.id === id && (d.kind === "http" || d.kind === "graphql") && d.saved
              ? { ...d, savedRequest: d.request }
              : d,
          ),
        })),
      revert: (id) => edit((w) => revertDocument(w, id)),
      duplicate: (id) => edit((w) => copyDocument(w, id)),
      openSchema: () => {},
      newDocument: (kind) => edit((w) => addNewDocument(w, kind)),
      openCookies: () => edit(openCookiesTab),
      openSettings: () => edit(openSettingsTab),
      openVariables: () => showVariables("effective"),
      toggleSidebar: () => edit(toggleSidebarPanel),
      setView,
    },
  });

  const ui = workspace.ui;
  useWorkbenchBindings({
    commands,
    conditions: bindingConditions({
      workspaceActive: true,
      dialog,
      historicalChoicePending: false,
      releaseNotesShown: false,
      openDocumentTabs: ui.openDocumentIds.length,
    }),
    togglePalette: () => setDialog((open) => (open === "palette" ? null : "palette")),
    closeDocument: () => {
      if (ui.settingsTabActive) edit((w) => closeWorkspaceTab(w, "settings"));
      else if (ui.variablesTabActive) edit((w) => closeWorkspaceTab(w, "variables"));
      else if (ui.cookiesTabActive) edit((w) => closeWorkspaceTab(w, "cookies"));
      else if (ui.activeDocumentId) {
        const id = ui.activeDocumentId;
        edit((w) => closeDocumentTab(w, id));
      }
    },
    closeOtherDocuments: () => {
      const id = ui.activeDocumentId;
      if (id && !ui.settingsTabActive && !ui.variablesTabActive && !ui.cookiesTabActive) {
        edit((w) => closeOtherTabs(w, id));
      }
    },
    closeAllDocuments: () => edit(closeAllTabs),
    focusPasteTarget: () => document.getElementById("workspace-paste-target")?.focus(),
  });

  return (
    <>
      <WorkspaceHeader
        store={store}
        workspace={workspace}
        cookieJar={cookieJar}
        cookiesActive={ui.cookiesTabActive}
        settingsActive={ui.settingsTabActive}
        variablesActive={ui.variablesTabActive}
        onWorkspace={(id) => setStore((model) => (model ? switchWorkspace(model, id) : model))}
        onNewWorkspace={() => setDialog("new-workspace")}
        onImportWorkspace={() => {}}
        onRequestSettings={() => edit(openSettingsTab)}
        onEnvironment={onEnvironment}
        onNewEnvironment={() => setDialog("new-environment")}
        onEditEnvironment={onEditEnvironment}
        onVariables={() => showVariables("effective")}
        onCookies={() => edit(openCookiesTab)}
        onPalette={() => setDialog("palette")}
        onView={setView}
      />
      {dialog === "palette" && (
        <CommandPalette
          workspace={workspace}
          actions={commands}
          onOpenDocument={(id) => edit((w) => previewDocumentTab(w, id))}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog === "new-workspace" && (
        <NamePromptDialog
          title="New workspace"
          label="Workspace name"
          initial=""
          onClose={() => setDialog(null)}
          onSave={(name) => {
            setStore((model) => (model ? addWorkspace(model, name) : model));
            setDialog(null);
          }}
        />
      )}
      {dialog === "new-environment" && (
        <NamePromptDialog
          title="New environment"
          label="Environment name"
          initial=""
          validate={(name) => environmentNameProblem(workspace, name)}
          onClose={() => setDialog(null)}
          onSave={(name) => {
            const environment = createEnvironment(name);
            edit((w) => openVariablesTab(addEnvironment(w, environment)));
            setVariablesTab({ scope: environmentScope(environment.id), selectedId: null, draft: null });
            setDialog(null);
          }}
        />
      )}
    </>
  );
}
