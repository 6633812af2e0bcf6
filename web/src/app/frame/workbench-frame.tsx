// The workbench: the one screen of "/workbench". It holds the model through the workbench store,
// shows the active workspace, and composes the header, the activity bar, the sidebar, the tab
// strip and the panel of the active tab, with the dialogs over them. What the running page keeps
// beside the stored model lives in the frame's hooks, one concern each (see use-workbench-frame).
import {
  ActivityBar,
  switchWorkspace,
  useWorkbenchBindings,
  WorkspaceHeader,
  type WorkbenchBindings,
} from "@/features/workbench";
import { ActivePanel } from "./active-panel";
import { LoadNotes } from "./load-notes";
import { standInOf, UnavailableWorkspaces } from "./unavailable-workspaces";
import { WorkbenchDialogs, type FrameDialog } from "./workbench-dialogs";
import { WorkbenchSidebar } from "./workbench-sidebar";
import { WorkbenchTabStrip } from "./workbench-tab-strip";
import { selectSidebarActivity, specialTabOf } from "@/model/workspace";
import { Button, PanelBoundary } from "@/ui";
import { useApplicationServices } from "@/services";
import { ReleaseNotesPage } from "../updates";
import { useWorkbenchFrame } from "./use-workbench-frame";
import { WorkbenchPaintedMark } from "../startup/workbench-painted";

export const HEADER_FAILED = "The header could not be shown.";
export const TABS_FAILED = "The tabs could not be shown.";
export const DIALOG_FAILED = "This dialog could not be shown.";
export const RELEASE_NOTES_FAILED = "The release notes could not be shown.";

function dialogKey(dialog: FrameDialog): string {
  return dialog === null ? "none" : JSON.stringify(dialog);
}

/** The workbench's commands and keyboard bindings; a component so the hooks run on every render of the frame. */
function WorkbenchKeyBindings({ bindings }: { bindings: WorkbenchBindings }) {
  useWorkbenchBindings(bindings);
  return null;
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

export function Workbench() {
  const shell = useWorkbenchFrame();
  const { runtime, workspaceShell } = useApplicationServices();
  if (!shell.ready) return <WorkbenchLoading loadError={shell.loading.loadError} retry={shell.loading.retry} />;
  const { workbench, frame, registry, update, dialog, setDialog, tabStates, panel, resize } = shell;
  const { store, workspace, jar, commands: documents, variablesTab, sessions, imports } = panel;
  const { editActive } = frame;
  const special = specialTabOf(workspace.ui);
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
      <WorkbenchPaintedMark />
      <PanelBoundary sentence={HEADER_FAILED} layout="bar">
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
      </PanelBoundary>
      <h1 className="sr-only">Yorl</h1>
      <p className="sr-only">
        <span data-testid="app-status">{runtime.kind === "desktop" ? "Desktop" : "Browser preview"}</span>
        <span data-testid="app-version">{update.version}</span>
      </p>
      <UnavailableWorkspaces
        entries={store.unavailableWorkspaces ?? []}
        {...standInOf(store)}
        reloadWorkspace={workbench.reloadWorkspace}
        deleteWorkspace={workbench.deleteWorkspace}
        reportError={frame.reportError}
      />
      <LoadNotes
        store={store}
        resetRecord={workbench.resetRecord}
        keepEdits={workbench.keepEdits}
        dismissWarning={workbench.dismissWarning}
        reportError={frame.reportError}
      />
      <div className="flex min-h-0 flex-1">
        <ActivityBar
          activity={workspace.ui.sidebarActivity}
          open={workspace.ui.sidebarOpen}
          onSelect={(activity) => editActive((w) => selectSidebarActivity(w, activity))}
        />
        <PanelBoundary>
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
        </PanelBoundary>
        <div className="flex min-w-0 flex-1 flex-col">
          <PanelBoundary sentence={TABS_FAILED} layout="bar">
            <WorkbenchTabStrip context={panel} extensionTypes={registry.documentTypes} />
          </PanelBoundary>
          {update.activeTab !== null && (
            <div
              id="application-update-panel"
              role="tabpanel"
              aria-labelledby={`document-tab-${update.activeTab}`}
              className="min-h-0 flex-1 overflow-auto"
            >
              <PanelBoundary sentence={RELEASE_NOTES_FAILED}>
                <ReleaseNotesPage />
              </PanelBoundary>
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
      {/* One dialog that failed does not stand in for the next one opened. */}
      <PanelBoundary resetKey={dialogKey(dialog)} sentence={DIALOG_FAILED} layout="bar" onClose={() => setDialog(null)}>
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
      </PanelBoundary>
    </main>
  );
}
