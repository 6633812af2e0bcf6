// The workbench frame's concerns composed over the workbench store: each hook keeps one of them
// (notifications, request sessions, cookie jars, history upkeep, configuration, variables tab,
// document commands, imports, sidebar resize), and what the panels and dialogs are shown with is
// gathered here once per render.
import { useEffect, useState } from "react";
import { useExtensionRegistry } from "@/features/extensions";
import { frameBindings } from "./frame-bindings";
import { useFrameContext } from "./frame-context";
import { sourceDocumentsOf, type PanelContext } from "./panel-context";
import { resolveTabVariable } from "./resolve-tab-variable";
import { useCookieJars } from "./use-cookie-jars";
import { useDocumentCommands } from "./use-document-commands";
import { useActiveSchema } from "./use-active-schema";
import { useEnvironmentKey } from "./use-environment-key";
import { useConflictNotice } from "./use-conflict-notice";
import { useErrorNotifications } from "./use-error-notifications";
import { useHistoryUpkeep } from "./use-history-upkeep";
import { useImportActions } from "./use-import-actions";
import { useRequestSessions } from "./use-request-sessions";
import { useSidebarResize } from "./use-sidebar-resize";
import { useTokenRecordUpkeep } from "./use-token-record-upkeep";
import { useVariablesTabActions } from "./use-variables-tab-actions";
import { useWorkspaceConfiguration } from "./use-workspace-configuration";
import type { FrameDialog } from "./workbench-dialogs";
import { useWorkbenchStoreOf } from "@/features/workbench";
import type { Workspace } from "@/model/workspace";
import { errorMessage } from "@/lib/errors";
import { TabViewStateStore } from "@/ui";
import { useComposedServices } from "../services";
import { useUpdate } from "../updates";

function tabKeys(workspace: Workspace): string[] {
  const keys = workspace.ui.openDocumentIds.map((id) => `${workspace.id}:${id}`);
  if (workspace.ui.settingsTabOpen) keys.push(`${workspace.id}:settings`);
  if (workspace.ui.cookiesTabOpen) keys.push(`${workspace.id}:cookies`);
  if (workspace.ui.variablesTabOpen) keys.push(`${workspace.id}:variables`);
  return keys;
}

/** Every concern of the frame, composed over the workbench store. */
export function useWorkbenchFrame() {
  const services = useComposedServices();
  const { persistence, lifecycle } = services;
  const registry = useExtensionRegistry();
  const update = useUpdate();
  const workbench = useWorkbenchStoreOf(persistence, lifecycle);
  const { store, updateWorkspace, flush } = workbench;
  const [dialog, setDialog] = useState<FrameDialog>(null);
  const [tabStates] = useState(() => new TabViewStateStore());
  const { setActionError } = useErrorNotifications(workbench);
  const frame = useFrameContext(workbench, update.leaveTab, setActionError);
  const { workspace } = frame;
  useConflictNotice(workspace);

  // An update restart saves first and stops when that save fails.
  useEffect(() => update.controller.beforeRestart(flush), [update.controller, flush]);
  // Only open tabs keep their view state.
  useEffect(() => {
    if (store) tabStates.retain(new Set(store.workspaces.flatMap(tabKeys)));
  }, [store, tabStates]);

  const jars = useCookieJars(workspace, updateWorkspace);
  const sessions = useRequestSessions(frame, persistence.history);
  useHistoryUpkeep(frame, persistence.history, sessions.setSessions);
  useTokenRecordUpkeep(store);
  const configuration = useWorkspaceConfiguration(workspace, registry);
  const environmentKey = useEnvironmentKey(workspace);
  const activeSchema = useActiveSchema(workspace);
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

  if (!store || !workspace || !configuration || !jars.jar) {
    return { ready: false as const, workbench, loading: workbench };
  }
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
    activeSchema,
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
    applicationTab: { active: update.activeTab, close: update.closeTab },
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
