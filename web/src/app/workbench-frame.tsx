// The workbench: the one screen of "/workbench". It holds the model through the workbench store,
// shows the active workspace, and composes the header, the activity bar, the sidebar, the tab
// strip and the panel of the active tab, with the dialogs over them. What the running page keeps
// beside the stored model lives in the frame's hooks, one concern each.
import { useEffect, useState } from "react";
import { useExtensionRegistry } from "@/features/extensions";
import { useWorkbenchBindings, type WorkbenchBindings } from "@/features/workbench/commands/use-workbench-bindings";
import { ActivePanel } from "@/features/workbench/frame/active-panel";
import { frameBindings } from "@/features/workbench/frame/frame-bindings";
import { useFrameContext } from "@/features/workbench/frame/frame-context";
import { ActivityBar, DocumentTabs, WorkspaceHeader } from "@/features/workbench/frame/mounts";
import { specialTabOf, sourceDocumentsOf, type PanelContext } from "@/features/workbench/frame/panel-context";
import { resolveTabVariable } from "@/features/workbench/frame/resolve-tab-variable";
import { UnavailableWorkspaces } from "@/features/workbench/frame/unavailable-workspaces";
import { useCookieJars } from "@/features/workbench/frame/use-cookie-jars";
import { useDocumentCommands } from "@/features/workbench/frame/use-document-commands";
import { useEnvironmentKey } from "@/features/workbench/frame/use-environment-key";
import { useErrorNotifications } from "@/features/workbench/frame/use-error-notifications";
import { useHistoryUpkeep } from "@/features/workbench/frame/use-history-upkeep";
import { useImportActions } from "@/features/workbench/frame/use-import-actions";
import { useRequestSessions } from "@/features/workbench/frame/use-request-sessions";
import { useSidebarResize } from "@/features/workbench/frame/use-sidebar-resize";
import { useVariablesTabActions } from "@/features/workbench/frame/use-variables-tab-actions";
import { useWorkspaceConfiguration } from "@/features/workbench/frame/use-workspace-configuration";
import { WorkbenchDialogs, type FrameDialog } from "@/features/workbench/frame/workbench-dialogs";
import { WorkbenchSidebar } from "@/features/workbench/frame/workbench-sidebar";
import { switchWorkspace } from "@/features/workbench/operations/workspaces";
import { useWorkbenchStore } from "@/features/workbench/use-workbench-store";
import { errorMessage } from "@/lib/errors";
import { Button, TabViewStateStore } from "@/ui";
import { closeOtherTabs } from "@/features/workbench/document-actions";
import {
  closeDocumentTab,
  closeWorkspaceTab,
  openDocumentTab,
  pinDocumentTab,
  reorderDocumentTabs,
  selectSidebarActivity,
  type Workspace,
} from "@/features/workspaces/model";
import { useApplicationServices } from "./services-context";
import { ReleaseNotesPage, useUpdate } from "./updates";

/** The workbench's commands and keyboard bindings; a component so the hooks run on every render of the frame. */
function WorkbenchKeyBindings({ bindings }: { bindings: WorkbenchBindings }) {
  useWorkbenchBindings(bindings);
  return null;
}

function tabKeys(workspace: Workspace): string[] {
  const keys = workspace.ui.openDocumentIds.map((id) => `${workspace.id}:${id}`);
  if (workspace.ui.settingsTabOpen) keys.push(`${workspace.id}:settings`);
  if (workspace.ui.cookiesTabOpen) keys.push(`${workspace.id}:cookies`);
  if (workspace.ui.variablesTabOpen) keys.push(`${workspace.id}:variables`);
  return keys;
}

/** The frame before the model is there: the loading text, or the load failure with its retry. */
function WorkbenchLoading({ loadError, retry }: { loadError: string; retry(): void }) {
  return (
    <main data-testid="app-frame" className="flex h-full flex-col items-center justify-center gap-3">
      <h1 className="text-lg font-semibold">Yorl</h1>
      {loadError !== "" ? (
        <>
          <p role="alert" data-testid="load-error">
            {loadError}
          </p>
          <Button type="button" size="sm" onClick={retry}>
            Retry loading workspaces
          </Button>
        </>
      ) : (
        <p className="text-content-secondary">Opening workspace…</p>
      )}
    </main>
  );
}

/** Every concern of the frame, composed over the workbench store. */
function useWorkbenchFrame() {
  const services = useApplicationServices();
  const { persistence } = services;
  const registry = useExtensionRegistry();
  const update = useUpdate();
  const workbench = useWorkbenchStore();
  const { store, updateWorkspace, flush } = workbench;
  const [dialog, setDialog] = useState<FrameDialog>(null);
  const [tabStates] = useState(() => new TabViewStateStore());
  const { setActionError } = useErrorNotifications(workbench);
  const frame = useFrameContext(workbench, update.leaveTab, setActionError);
  const { workspace } = frame;

  // An update restart saves first and stops when that save fails.
  useEffect(() => update.controller.beforeRestart(flush), [update.controller, flush]);
  // Only open tabs keep their view state.
  useEffect(() => {
    if (store) tabStates.retain(new Set(store.workspaces.flatMap(tabKeys)));
  }, [store, tabStates]);

  const jars = useCookieJars(workspace, updateWorkspace);
  const sessions = useRequestSessions(frame, persistence.history);
  useHistoryUpkeep(frame, persistence.history, sessions.setSessions);
  const configuration = useWorkspaceConfiguration(workspace, registry);
  const environmentKey = useEnvironmentKey(workspace);
  const variablesTab = useVariablesTabActions(frame, persistence.secure);
  const documents = useDocumentCommands(frame, {
    registry,
    sessions,
    askSaveName: () => setDialog("save-document"),
  });
  const imports = useImportActions(frame, {
    services,
    flush,
    setVariablesTab: variablesTab.setTab,
    done: () => setDialog(null),
  });
  const resize = useSidebarResize(workspace, frame.editActive);

  if (!store || !workspace || !configuration || !jars.jar) return { ready: false as const, workbench };
  const jar = jars.jar;

  /** Deletes the active workspace; the settings panel hears of a failure, which also shows as an action error. */
  const deleteWorkspace = async () => {
    const id = workspace.id;
    try {
      await workbench.deleteWorkspace(id);
    } catch (error) {
      setActionError(errorMessage(error, String(error)));
      throw error;
    }
    jars.forget(id);
    sessions.forgetWorkspace(id);
  };

  const panel: PanelContext = {
    store,
    workspace,
    editActive: frame.editActive,
    reportError: setActionError,
    leave: update.leaveTab,
    registry,
    configuration,
    environmentKey,
    jar,
    sessionCache: jars.sessionCacheOf(workspace.id),
    commands: documents,
    sessions,
    variablesTab,
    imports,
    resolveVariable: (variable, onSteps) =>
      resolveTabVariable(
        {
          store,
          workspace,
          configuration,
          sourceDocuments: sourceDocumentsOf(workspace),
          sessionCache: jars.sessionCacheOf(workspace.id),
          cookieJar: jar,
          services,
          variablesForEnvironment: (id) => variablesTab.secrets.variablesForEnvironment(workspace.id, id),
          updateWorkspace,
          reportError: setActionError,
        },
        variable,
        onSteps,
      ),
    deleteWorkspace,
    importEnvironment: () => setDialog("import-environment"),
  };
  const { commands, bindings } = frameBindings({
    workspace,
    editActive: frame.editActive,
    documents,
    sessions,
    variablesTab,
    dialog,
    setDialog,
    focusPasteTarget: () => imports.pasteTargetRef.current?.focus(),
  });
  return {
    ready: true as const,
    workbench,
    frame,
    registry,
    update,
    dialog,
    setDialog,
    tabStates,
    panel,
    commands,
    bindings,
    resize,
  };
}

export function Workbench() {
  const shell = useWorkbenchFrame();
  const { runtime, workspaceShell } = useApplicationServices();
  if (!shell.ready) return <WorkbenchLoading loadError={shell.workbench.loadError} retry={shell.workbench.retry} />;
  const { workbench, frame, registry, update, dialog, setDialog, tabStates, panel, resize } = shell;
  const { store, workspace, jar, commands: documents, variablesTab, sessions, imports } = panel;
  const { editActive } = frame;
  const special = specialTabOf(workspace);
  const activeDocumentId = workspace.ui.activeDocumentId;
  const activeDocument = workspace.documents.find((d) => d.id === activeDocumentId);
  const panelLabel = special
    ? `document-tab-workspace-${special}-tab`
    : activeDocument
      ? `document-tab-${activeDocument.id}`
      : undefined;

  return (
    <main
      role="region"
      aria-label="Workspace"
      aria-busy={workbench.saving}
      data-testid="app-frame"
      className="flex h-full min-h-0 flex-col"
    >
      <WorkbenchKeyBindings bindings={shell.bindings} />
      <WorkspaceHeader
        store={store}
        workspace={workspace}
        onWorkspace={(id) => workbench.setStore((m) => (m ? switchWorkspace(m, id) : m))}
        cookieJar={jar}
        cookiesActive={workspace.ui.cookiesTabActive}
        settingsActive={workspace.ui.settingsTabActive}
        variablesActive={workspace.ui.variablesTabActive}
        onCookies={documents.openCookies}
        onRequestSettings={documents.openSettings}
        onVariables={() => variablesTab.show("effective")}
        onNewWorkspace={() => setDialog("new-workspace")}
        onImportWorkspace={() => setDialog("import-workspace")}
        onNewEnvironment={() => setDialog("new-environment")}
        onPalette={() => setDialog("palette")}
        onEnvironment={variablesTab.chooseEnvironment}
        onEditEnvironment={variablesTab.editEnvironment}
        onView={documents.setView}
      />
      <h1 className="sr-only">Yorl</h1>
      <p className="sr-only">
        <span data-testid="app-status">{runtime.kind === "desktop" ? "Desktop" : "Browser preview"}</span>
        <span data-testid="app-version">{update.version}</span>
      </p>
      <UnavailableWorkspaces
        entries={store.unavailableWorkspaces ?? []}
        reloadWorkspace={workbench.reloadWorkspace}
        deleteWorkspace={workbench.deleteWorkspace}
        reportError={frame.reportError}
      />
      <div className="flex min-h-0 flex-1">
        <ActivityBar
          activity={workspace.ui.sidebarActivity}
          open={workspace.ui.sidebarOpen}
          onSelect={(activity) => editActive((w) => selectSidebarActivity(w, activity))}
        />
        <WorkbenchSidebar
          workspace={workspace}
          registry={registry}
          resize={resize}
          documents={documents}
          sessions={sessions}
          editActive={editActive}
          leave={update.leaveTab}
          setDialog={setDialog}
          reportError={frame.reportError}
          openWorkspaceFolder={(id) => workspaceShell.openWorkspaceFolder(id)}
        />
        <div className="flex min-w-0 flex-1 flex-col">
          <DocumentTabs
            workspace={workspace}
            cookieCount={jar.list().length}
            extensionTypes={registry.documentTypes}
            onOpen={(id) => editActive((w) => openDocumentTab(w, id))}
            onClose={(id) => editActive((w) => closeDocumentTab(w, id))}
            onPin={(id) => editActive((w) => pinDocumentTab(w, id))}
            onDuplicate={documents.duplicate}
            onCloseOther={(id) => editActive((w) => closeOtherTabs(w, id))}
            onCloseAll={documents.closeAll}
            onReorder={(moved, target) => editActive((w) => reorderDocumentTabs(w, moved, target))}
            onOpenCookies={documents.openCookies}
            onCloseCookies={() => editActive((w) => closeWorkspaceTab(w, "cookies"))}
            onOpenSettings={documents.openSettings}
            onCloseSettings={() => editActive((w) => closeWorkspaceTab(w, "settings"))}
            onOpenVariables={() => variablesTab.open()}
            onCloseVariables={() => editActive((w) => closeWorkspaceTab(w, "variables"))}
            onNew={documents.newDocument}
            onNewExtension={documents.newExtensionDocument}
            onSave={documents.saveActive}
          />
          {update.activeTab !== null && (
            <div
              id="application-update-panel"
              role="tabpanel"
              aria-labelledby={`document-tab-${update.activeTab}`}
              className="min-h-0 flex-1 overflow-auto"
            >
              <ReleaseNotesPage />
            </div>
          )}
          <div
            id="active-document-panel"
            role="tabpanel"
            hidden={update.activeTab !== null}
            {...(panelLabel ? { "aria-labelledby": panelLabel } : {})}
            className="min-h-0 flex-1 overflow-auto"
          >
            <ActivePanel context={panel} tabStates={tabStates} />
          </div>
        </div>
      </div>
      <WorkbenchDialogs
        dialog={dialog}
        close={() => setDialog(null)}
        workspace={workspace}
        setStore={workbench.setStore}
        editActive={editActive}
        palette={shell.commands}
        documents={documents}
        sessions={sessions}
        variablesTab={variablesTab}
        imports={imports}
      />
    </main>
  );
}
