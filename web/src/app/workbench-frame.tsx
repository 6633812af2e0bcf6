// The workbench: the one screen of "/workbench". It holds the model through the workbench store,
// shows the active workspace, and composes the header, the activity bar, the sidebar, the tab
// strip and the panel of the active tab, with the dialogs over them. What the running page keeps
// beside the stored model (dialogs, request sessions, the open error, cookie jars) lives here.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import type { AuthRecord } from "@/model/auth-defaults";
import {
  DEPENDENCY_HISTORY_FAILED,
  dependencyExecutor,
  historyRecorder,
  type DynamicSendingInput,
} from "@/features/composer";
import type { DependencyStep } from "@/features/dynamic-variables";
import {
  isDynamicVariableResolutionError,
  resolveDynamicVariables,
  type DynamicCache,
} from "@/features/dynamic-variables";
import { useExtensionRegistry } from "@/features/extensions";
import {
  applyEnvironmentImport,
  ImportReportDialog,
  importNewWorkspace,
  ImportSourceDialog,
  type ImportReport,
  type ImportSource,
} from "@/features/import";
import {
  isHistoricalDocument,
  RequestHistoryPanel,
  returnToLiveDocument,
  showHistoricalDocument,
  type HistoricalDocument,
} from "@/features/history";
import { CookieJarView } from "@/features/requests";
import { WorkspaceCookieJar } from "@/features/requests";
import {
  curlFailureMessage,
  importCurlAsNewRequest,
  importCurlIntoActiveRequest,
  looksLikeCurl,
} from "@/features/workbench";
import {
  addFolder,
  addNewDocument,
  changeRequest,
  changeSchemaConnection,
  changeSharedOrConnectionAuth,
  closeAllTabs,
  closeOtherTabs,
  createConnectionFromRequest,
  deleteDocument,
  deleteFolder,
  moveDocuments,
  moveFolder,
  openCookiesTab,
  openSchema,
  openSettingsTab,
  renameDocument,
  renameFolder,
  reorderSidebarItem,
  requestFromOperation,
  setCookieJarUse,
  setSchemaConnection,
  toggleDefaultConnection,
  type NewDocumentKind,
} from "@/features/workbench";
import {
  ActivityBar,
  DocumentSidebar,
  DocumentTabs,
  EmptyWorkbench,
  ExtensionDocumentView,
  RequestDocumentView,
  RequestTracingProvider,
  ResponsePanel,
  SchemaConnectionView,
  VariableActionsProvider,
  VariablesView,
  WorkspaceHeader,
  WorkspaceSettingsPanel,
  type RequestViewActions,
  type WorkspaceConfiguration,
} from "@/features/workbench";
import {
  planHistoricalUse,
  cleanupSessions,
  closeExpiredHistory,
  currentSession,
  HISTORY_PRUNE_FAILED,
  HISTORY_PRUNE_INTERVAL_MS,
  HISTORY_READ_ONLY,
  HISTORY_REFRESH_FAILED,
  openHistoryEntryIds,
  readHistoryEntry,
  sessionKey,
  updateSession,
  withoutSessions,
  type RequestSession,
  type RequestSessions,
} from "@/features/workbench";
import { bindingConditions, useWorkbenchBindings, type WorkbenchBindings } from "@/features/workbench";
import { workbenchCommands } from "@/features/workbench";
import { canvasFocusFor, withLayoutMode } from "@/features/workbench";
import {
  addEnvironment,
  changeEnvironment,
  changeGlobalVariables,
  changeWorkspaceVariables,
  createDynamicRequestVariable,
  createEnvironment,
  deleteEnvironment,
  environmentNameProblem,
  environmentScope,
  obsoleteSecretReferences,
  planMissingVariable,
  responseVariableName,
  scopeOfVariable,
  type VariablesTabState,
} from "@/features/workbench";
import {
  addWorkspace,
  applyImportedEnvironment,
  applyImportedWorkspace,
  loadSensitiveVariables,
  selectEnvironment,
  switchWorkspace,
  UNLOCK_FAILED,
  withUnlockedEnvironment,
} from "@/features/workbench";
import { CommandPalette } from "@/features/workbench";
import { SchemaSelector } from "@/features/workbench";
import { useWorkbenchStore } from "@/features/workbench";
import { useEnvironmentSecrets, useShownEnvironmentUnlock } from "@/features/workbench";
import { useVariablesTab } from "@/features/workbench";
import {
  cloneWithFiles,
  closeDocumentTab,
  closeWorkspaceTab,
  copyDocument,
  createExtensionDocument,
  createHttpDocument,
  discardDrafts,
  documentTitle,
  effectiveVariables,
  effectiveVariableValues,
  variablesInScope,
  hasDocumentContent,
  isDocumentDirty,
  isRequestDocument,
  openDocumentTab,
  pinDocumentTab,
  previewDocumentTab,
  reorderDocumentTabs,
  revertDocument,
  selectSidebarActivity,
  toggleSidebarPanel,
  type ExtensionDocument,
  type Environment,
  type RequestDocument,
  type Variable,
  type Workspace,
  type WorkspaceDocument,
} from "@/model/workspace";
import { Button, Collapsible, ModalDialog, NamePromptDialog, TabStateScope, TabViewStateStore, useToast } from "@/ui";
import { useApplicationServices } from "./services-context";
import { ReleaseNotesPage, useUpdate } from "./updates";
import { errorMessage } from "@/lib/errors";

/** The workbench's commands and keyboard bindings; a component so the hooks run on every render of the frame. */
function WorkbenchKeyBindings({ bindings }: { bindings: WorkbenchBindings }) {
  useWorkbenchBindings(bindings);
  return null;
}

export const ACTION_ERROR_ID = "workspace-action-error";
export const SAVE_ERROR_ID = "workspace-save-error";
export const SIDEBAR_MIN_REM = 12;
export const DYNAMIC_SOURCE_UNSAVED = "Use a saved current request as a dynamic variable source.";
export const OBSOLETE_SECRET_FAILED = "Could not remove an obsolete variable secret.";
/** The host of the stand-in request through which a dynamic variable is resolved on its own. */
const VARIABLE_PROBE_HOST = "dynamic-variable.invalid";
export const IMPORT_TARGET_GONE = "The workspace to import into is no longer open.";
export const SIDEBAR_MAX_REM = 28;

type Dialog =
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

interface PendingChoice {
  workspaceId: string;
  document: HistoricalDocument;
  send?: { operationName?: string };
}

interface PendingSend {
  workspaceId: string;
  documentId: string;
  operationName?: string;
}

const clampWidth = (width: number) => Math.min(SIDEBAR_MAX_REM, Math.max(SIDEBAR_MIN_REM, width));
const now = () => new Date().toISOString();

function rootFontSize(): number {
  const size = Number.parseFloat(getComputedStyle(document.documentElement).fontSize);
  return Number.isFinite(size) && size > 0 ? size : 16;
}

function tabKeys(workspace: Workspace): string[] {
  const keys = workspace.ui.openDocumentIds.map((id) => `${workspace.id}:${id}`);
  if (workspace.ui.settingsTabOpen) keys.push(`${workspace.id}:settings`);
  if (workspace.ui.cookiesTabOpen) keys.push(`${workspace.id}:cookies`);
  if (workspace.ui.variablesTabOpen) keys.push(`${workspace.id}:variables`);
  return keys;
}

export function Workbench() {
  const services = useApplicationServices();
  const { persistence, workspaceShell, runtime } = services;
  const registry = useExtensionRegistry();
  const update = useUpdate();
  const { notify, dismiss } = useToast();
  const workbench = useWorkbenchStore();
  const { store, setStore, updateWorkspace, loadError, saveError, saving, retry, retrySave, flush } = workbench;

  const [dialog, setDialog] = useState<Dialog>(null);
  const [actionError, setActionError] = useState("");
  const [importReport, setImportReport] = useState<ImportReport | null>(null);
  const [sessions, setSessions] = useState<RequestSessions>({});
  const [pendingChoice, setPendingChoice] = useState<PendingChoice | null>(null);
  const [pendingSend, setPendingSend] = useState<PendingSend | null>(null);
  const [resizing, setResizing] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [tabStates] = useState(() => new TabViewStateStore());
  const jars = useRef(new Map<string, WorkspaceCookieJar>());
  const sessionCaches = useRef(new Map<string, Map<string, unknown>>());
  const actionsRef = useRef<RequestViewActions | null>(null);
  const pasteTargetRef = useRef<HTMLTextAreaElement | null>(null);
  const drag = useRef<{ x: number; width: number } | null>(null);
  const navigation = useRef(0);

  const workspace = store?.workspaces.find((w) => w.id === store.activeWorkspaceId);
  // The model as it is now, for work that finishes after the render that started it.
  const latest = useRef(store);
  latest.current = store;
  const activeId = workspace?.id ?? "";
  const [variablesTab, setVariablesTab] = useVariablesTab(activeId);
  const activeDocument = workspace?.documents.find((d) => d.id === workspace.ui.activeDocumentId);
  const activeRequest = activeDocument && isRequestDocument(activeDocument) ? activeDocument : undefined;

  const secrets = useEnvironmentSecrets(latest, updateWorkspace, persistence.secure);
  const shownEnvironment = workspace?.ui.variablesTabActive
    ? workspace.environments.find((e) => environmentScope(e.id) === variablesTab.scope)
    : undefined;
  useShownEnvironmentUnlock(activeId, shownEnvironment, secrets.unlock, () => setActionError(UNLOCK_FAILED));

  const editActive = useCallback(
    (change: (workspace: Workspace) => Workspace) => {
      if (activeId !== "") updateWorkspace(activeId, change);
    },
    [activeId, updateWorkspace],
  );

  const jarOf = useCallback((target: Workspace) => {
    let jar = jars.current.get(target.id);
    if (!jar) {
      jar = new WorkspaceCookieJar(target.cookies);
      jars.current.set(target.id, jar);
    }
    return jar;
  }, []);
  const sessionCacheOf = useCallback((id: string) => {
    let cache = sessionCaches.current.get(id);
    if (!cache) {
      cache = new Map();
      sessionCaches.current.set(id, cache);
    }
    return cache;
  }, []);

  // Before-restart step: an update restart saves first and stops when that save fails.
  useEffect(() => update.controller.beforeRestart(flush), [update.controller, flush]);

  // Action error notification.
  useEffect(() => {
    if (actionError === "") {
      dismiss(ACTION_ERROR_ID);
      return;
    }
    notify({
      id: ACTION_ERROR_ID,
      title: "Action failed",
      description: actionError,
      variant: "error",
      onClose: () => setActionError(""),
    });
  }, [actionError, notify, dismiss]);

  // Save error notification with its retry.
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
        <Button
          type="button"
          variant="brand"
          size="sm"
          disabled={retrying}
          onClick={() => {
            setRetrying(true);
            // Its failure shows as the next save error, which replaces this notification.
            void retrySave()
              .catch(() => undefined)
              .finally(() => setRetrying(false));
          }}
        >
          {retrying ? "Retrying…" : "Reload and retry"}
        </Button>
      ),
    });
  }, [saveError, retrying, notify, dismiss, retrySave]);

  // Tab view state: only open tabs keep theirs.
  useEffect(() => {
    if (!store) return;
    tabStates.retain(new Set(store.workspaces.flatMap(tabKeys)));
  }, [store, tabStates]);

  // Sessions of history documents that are gone.
  const workspaces = store?.workspaces;
  useEffect(() => {
    if (!store) return;
    setSessions((current) => cleanupSessions(current, store));
    // Only a change of the workspaces list can remove history documents.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspaces]);

  // Navigation counter: every switch of workspace, document or special tab.
  const ui = workspace?.ui;
  useEffect(() => {
    navigation.current += 1;
  }, [activeId, ui?.activeDocumentId, ui?.cookiesTabActive, ui?.settingsTabActive, ui?.variablesTabActive]);

  // Cookies: the active workspace's jar is stored back in the workspace after every change.
  useEffect(() => {
    if (!workspace) return;
    const jar = jarOf(workspace);
    const id = workspace.id;
    return jar.subscribe(() =>
      updateWorkspace(id, (w) => ({ ...w, cookies: jar.list() as unknown as Workspace["cookies"] })),
    );
    // The jar belongs to the workspace id; its other fields do not renew the subscription.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeId, jarOf, updateWorkspace]);

  // History upkeep: pruning at once and hourly while the workspace stays active.
  const history = persistence.history;
  useEffect(() => {
    if (!history || activeId === "") return;
    const prune = () => history.prune(activeId).catch(() => setActionError(HISTORY_PRUNE_FAILED));
    void prune();
    const timer = setInterval(() => void prune(), HISTORY_PRUNE_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [history, activeId]);

  // History upkeep: open history documents whose entries are gone are closed.
  const [revision, setRevision] = useState(() => history?.getSnapshot() ?? 0);
  useEffect(() => {
    if (!history) return;
    return history.subscribe(() => setRevision(history.getSnapshot()));
  }, [history]);
  const historyIds = workspace ? openHistoryEntryIds(workspace).join("\n") : "";
  useEffect(() => {
    if (!history || activeId === "" || historyIds === "") return;
    let cancelled = false;
    const ids = historyIds.split("\n");
    history.existing(activeId, ids).then(
      (existing) => {
        if (cancelled) return;
        const missing = ids.filter((id) => !existing.includes(id));
        if (missing.length === 0) return;
        let dropped: RequestSessions | null = null;
        updateWorkspace(activeId, (w) => {
          const result = closeExpiredHistory(w, {}, missing);
          return result.workspace;
        });
        setSessions((current) => {
          dropped = closeExpiredHistory(workspace!, current, missing).sessions;
          return dropped;
        });
      },
      () => {
        if (!cancelled) setActionError(HISTORY_REFRESH_FAILED);
      },
    );
    return () => {
      cancelled = true;
    };
    // The check runs again for a new revision, workspace or set of open entries.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [history, activeId, revision, historyIds, persistence]);

  // Pending send: the replay runs in the view of its document once that is mounted.
  useEffect(() => {
    if (!pendingSend || pendingSend.workspaceId !== activeId || pendingSend.documentId !== activeDocument?.id) return;
    setPendingSend(null);
    actionsRef.current?.send(pendingSend.operationName);
  }, [pendingSend, activeId, activeDocument?.id]);

  const environmentKey = useMemo(
    () => crypto.randomUUID(),
    // A fresh key whenever the environment in force may have changed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [activeId, workspace?.activeEnvironmentId, workspace?.environments],
  );

  const configuration = useMemo<WorkspaceConfiguration | undefined>(() => {
    if (!workspace) return undefined;
    const traceIntegrations = (workspace.extraResources ?? []).filter((r) => {
      if (r.kind !== "integration") return false;
      const capabilities = registry.integration((r as { provider: string }).provider)?.capabilities;
      return Array.isArray(capabilities) && capabilities.includes("traces");
    });
    return {
      headers: workspace.requestConfig?.headers ?? [],
      auth: workspace.requestConfig?.auth ?? [],
      ...(workspace.requestConfig?.tracePropagation !== undefined
        ? { tracePropagation: workspace.requestConfig.tracePropagation }
        : {}),
      schemaConnections: workspace.documents.filter((d) => d.kind === "schema"),
      integrations: traceIntegrations,
    };
    // Recomputed only when its inputs change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspace?.requestConfig, workspace?.documents, workspace?.extraResources, registry]);

  // Actions of documents, folders and tabs.

  const leave = update.leaveTab;
  const removeSession = (ids: readonly string[]) =>
    setSessions((current) =>
      withoutSessions(
        current,
        ids.map((id) => sessionKey(activeId, id)),
      ),
    );

  const newDocument = (kind?: NewDocumentKind, folderId?: string) => {
    leave();
    editActive((w) => addNewDocument(w, kind, folderId));
  };

  const newExtensionDocument = (type: string, folderId?: string) => {
    leave();
    const registration = registry.documentType(type);
    if (!registration) {
      setActionError(`Extension document type is unavailable: ${type}`);
      return;
    }
    try {
      const controller = registration.controller as {
        createNew?: () => { name: string; configVersion: number; config: Record<string, unknown> };
        validateAndMigrate?: (
          version: number,
          config: Record<string, unknown>,
        ) => { configVersion: number; config: Record<string, unknown> };
      };
      const initial = controller.createNew!();
      const migrated = controller.validateAndMigrate
        ? controller.validateAndMigrate(initial.configVersion, initial.config)
        : initial;
      const created = createExtensionDocument(type, initial.name, migrated.configVersion, migrated.config, folderId);
      editActive((w) => openDocumentTab({ ...w, documents: [...w.documents, created] }, created.id));
    } catch (error) {
      setActionError(errorMessage(error, String(error)));
    }
  };

  const importCurl = (text: string, intoActive: boolean) => {
    if (!store) return;
    try {
      const globals = store.globalVariables;
      // Parsed here, so that a failure is reported and the model stays as it was.
      const next = (w: Workspace) =>
        intoActive ? importCurlIntoActiveRequest(w, globals, text) : importCurlAsNewRequest(w, globals, text);
      if (workspace) next(workspace);
      editActive(next);
    } catch (error) {
      setActionError(curlFailureMessage(error));
    }
  };

  const pasteCurl = () => {
    navigator.clipboard.readText().then(
      (text) => importCurl(text, false),
      () => pasteTargetRef.current?.focus(),
    );
  };

  const saveActive = () => {
    if (!activeDocument) return;
    if (activeDocument.kind === "extension") {
      editActive((w) => ({
        ...w,
        documents: w.documents.map((d) =>
          d.id === activeDocument.id && d.kind === "extension"
            ? {
                ...d,
                saved: true,
                savedConfigVersion: d.configVersion,
                savedConfig: structuredClone(d.config),
                updatedAt: now(),
              }
            : d,
        ),
      }));
      return;
    }
    if (!isRequestDocument(activeDocument) || isHistoricalDocument(activeDocument)) return;
    if (!activeDocument.saved) {
      setDialog("save-document");
      return;
    }
    if (!isDocumentDirty(activeDocument)) return;
    editActive((w) => ({
      ...w,
      documents: w.documents.map((d) =>
        d.id === activeDocument.id && isRequestDocument(d)
          ? { ...d, savedRequest: cloneWithFiles(d.request), updatedAt: now() }
          : d,
      ),
    }));
  };

  const applyHistorical = (
    document: HistoricalDocument,
    send?: { operationName?: string },
    mode?: "replace" | "draft",
    replaceTab = true,
  ) => {
    if (!workspace) return;
    const plan = planHistoricalUse(workspace, document, mode, replaceTab);
    if (plan.kind === "read-only") {
      setActionError(HISTORY_READ_ONLY);
      return;
    }
    if (plan.kind === "ask") {
      setPendingChoice({ workspaceId: workspace.id, document, ...(send ? { send } : {}) });
      return;
    }
    updateWorkspace(workspace.id, plan.workspace);
    setSessions(plan.sessions);
    if (send) setPendingSend({ workspaceId: workspace.id, documentId: plan.documentId, ...send });
    setPendingChoice(null);
  };

  const duplicate = (id: string) => {
    const document = workspace?.documents.find((d) => d.id === id);
    if (document && isHistoricalDocument(document)) applyHistorical(document, undefined, "draft", false);
    else editActive((w) => copyDocument(w, id));
  };

  const openHistoryEntry = (entryId: string, inPlace = false) => {
    if (!workspace || !history) return;
    const workspaceId = workspace.id;
    navigation.current += 1;
    const noted = navigation.current;
    const inPlaceOf = inPlace ? activeRequest : undefined;
    const live =
      inPlaceOf && isHistoricalDocument(inPlaceOf)
        ? workspace.documents.find(
            (d): d is RequestDocument => isRequestDocument(d) && d.id === inPlaceOf.historical.documentId,
          )
        : undefined;
    void readHistoryEntry(history, workspaceId, entryId, () => navigation.current === noted, {
      ...(inPlaceOf ? { inPlaceOf } : {}),
      ...(live ? { live } : {}),
    }).then((outcome) => {
      if (outcome.kind === "stale") return;
      if (outcome.kind === "error") {
        setActionError(outcome.message);
        return;
      }
      leave();
      updateWorkspace(workspaceId, (w) => showHistoricalDocument(w, outcome.document, inPlaceOf?.id));
    });
  };

  const onSessionChange = (patch: Partial<RequestSession>) => {
    if (!workspace || !activeRequest) return;
    const document = activeRequest;
    let nextWorkspace: Workspace | null = null;
    setSessions((current) => {
      const result = updateSession(current, workspace, document, patch);
      nextWorkspace = result.workspace;
      return result.sessions;
    });
    if ("response" in patch || patch.sending === true) {
      updateWorkspace(workspace.id, (w) => updateSession({}, w, document, patch).workspace);
    }
    void nextWorkspace;
  };

  const setView = (view: Workspace["ui"]["view"]) => {
    editActive((w) => withLayoutMode(w, view));
    if (view === "canvas" && workspace && activeRequest) {
      onSessionChange({ canvasFocus: canvasFocusFor(currentSession(sessions, workspace.id, activeRequest)) });
    }
  };

  const setWidth = (width: number) =>
    editActive((w) => (w.ui.sidebarWidth === width ? w : { ...w, ui: { ...w.ui, sidebarWidth: width } }));

  const onResizerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || !workspace) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { x: event.clientX, width: workspace.ui.sidebarWidth };
    setResizing(true);
  };
  const onResizerMove = (event: PointerEvent<HTMLDivElement>) => {
    const start = drag.current;
    if (!start) return;
    setWidth(clampWidth(start.width + (event.clientX - start.x) / rootFontSize()));
  };
  const onResizerUp = (event: PointerEvent<HTMLDivElement>) => {
    drag.current = null;
    setResizing(false);
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) {
      event.currentTarget.releasePointerCapture(event.pointerId);
    }
  };
  const onResizerKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!workspace) return;
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    setWidth(clampWidth(workspace.ui.sidebarWidth + (event.key === "ArrowRight" ? 1 : -1)));
  };

  // Frame before the model is there.
  if (!store || !workspace || !configuration) {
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

  const variables = effectiveVariableValues(workspace, store.globalVariables);
  const runtimeVariables = [...effectiveVariables(workspace, store.globalVariables).values()];
  const jar = jarOf(workspace);
  const rendered = { activeEnvironmentId: workspace.activeEnvironmentId, environments: workspace.environments };
  const sourceDocuments = workspace.documents
    .filter((d): d is RequestDocument => isRequestDocument(d) && d.saved && !d.historical)
    .map((d) => ({ id: d.id, name: documentTitle(d), kind: d.kind, request: d.savedRequest ?? d.request }));

  const special = workspace.ui.settingsTabActive
    ? "settings"
    : workspace.ui.variablesTabActive
      ? "variables"
      : workspace.ui.cookiesTabActive
        ? "cookies"
        : null;
  const panelLabel = special
    ? `document-tab-workspace-${special}-tab`
    : activeDocument
      ? `document-tab-${activeDocument.id}`
      : undefined;
  const tabKey = special ? `${workspace.id}:${special}` : `${workspace.id}:${workspace.ui.activeDocumentId ?? ""}`;

  const openSettings = () => {
    leave();
    editActive(openSettingsTab);
  };
  const openCookies = () => {
    leave();
    editActive(openCookiesTab);
  };
  /** Opens the variables tab; a given selection or draft (null clears it) replaces the current one. */
  const openVariables = (
    scope: VariablesTabState["scope"] = variablesTab.scope,
    selection?: { selectedId?: string | null; draft?: VariablesTabState["draft"] },
  ) => {
    leave();
    setVariablesTab((current) => ({
      scope,
      selectedId: selection && "selectedId" in selection ? (selection.selectedId ?? null) : current.selectedId,
      draft: selection && "draft" in selection ? (selection.draft ?? null) : current.draft,
    }));
    editActive((w) => ({
      ...w,
      ui: {
        ...w.ui,
        variablesTabOpen: true,
        variablesTabActive: true,
        cookiesTabActive: false,
        settingsTabActive: false,
      },
    }));
  };
  const showVariables = (scope: VariablesTabState["scope"]) => openVariables(scope, { selectedId: null, draft: null });
  const openVariable = (id: string) =>
    openVariables(scopeOfVariable(store, workspace, id), { selectedId: id, draft: null });
  const createMissingVariable = (name: string, kind: Variable["kind"], sensitive = false) => {
    const plan = planMissingVariable(workspace, name, kind === "dynamic-request" ? kind : "static", sensitive);
    if (plan.workspace !== workspace) {
      const environment = plan.workspace.environments.find((e) => e.id === plan.workspace.activeEnvironmentId);
      if (environment) editActive((w) => addEnvironment(w, environment));
    }
    openVariables(plan.scope, { draft: plan.draft });
  };
  const createVariableFromResponse = (selection: {
    name: string;
    value: string;
    dynamic: boolean;
    jsonPath: string;
  }) => {
    const name = responseVariableName(workspace, selection.name);
    let draft: Variable;
    if (selection.dynamic) {
      if (!activeRequest || !activeRequest.saved || isHistoricalDocument(activeRequest)) {
        setActionError(DYNAMIC_SOURCE_UNSAVED);
        return;
      }
      draft = createDynamicRequestVariable(name, activeRequest.id, selection.jsonPath);
    } else {
      draft = {
        id: crypto.randomUUID(),
        name,
        enabled: true,
        sensitive: false,
        kind: "static",
        value: selection.value,
      };
    }
    openVariables("workspace", { selectedId: null, draft });
  };

  // Secrets that a list change leaves unused go at once; the list change does not wait for them.
  const removeObsoleteSecrets = (previous: readonly Variable[], next: readonly Variable[]) => {
    const references = obsoleteSecretReferences(workspace, previous, next);
    if (references.length === 0) return;
    void Promise.all(references.map((reference) => persistence.secure.delete(reference))).catch(() =>
      setActionError(OBSOLETE_SECRET_FAILED),
    );
  };
  const changeVariables = {
    workspace: (list: Variable[]) => {
      removeObsoleteSecrets(workspace.variables, list);
      setStore((m) => (m ? changeWorkspaceVariables(m, list) : m));
    },
    global: (list: Variable[]) => {
      removeObsoleteSecrets(store.globalVariables, list);
      setStore((m) => (m ? changeGlobalVariables(m, list) : m));
    },
    environment: (environment: Environment) => {
      const old = workspace.environments.find((e) => e.id === environment.id);
      if (old) removeObsoleteSecrets(old.variables, environment.variables);
      setStore((m) => (m ? changeEnvironment(m, environment) : m));
    },
    remove: (id: string) => {
      const old = workspace.environments.find((e) => e.id === id);
      if (old) removeObsoleteSecrets(old.variables, []);
      setStore((m) => (m ? deleteEnvironment(m, id) : m));
      setVariablesTab((current) => ({ ...current, scope: "effective", selectedId: null }));
    },
  };

  const importWorkspace = async (source: ImportSource) => {
    const globals = latest.current?.globalVariables ?? [];
    const { workspace: imported, report } = await importNewWorkspace(source, persistence, services.imports, globals);
    setStore((m) => (m ? applyImportedWorkspace(m, imported) : m));
    setDialog(null);
    setImportReport(report);
  };

  const importEnvironment = async (source: ImportSource) => {
    await flush();
    const model = latest.current;
    const target = model?.workspaces.find((w) => w.id === model.activeWorkspaceId);
    if (!model || !target) throw new Error(IMPORT_TARGET_GONE);
    const result = await applyEnvironmentImport(source, target, model.globalVariables, persistence, services.imports);
    setStore((m) => (m ? applyImportedEnvironment(m, result.workspace, result.environmentId) : m));
    setVariablesTab({ scope: environmentScope(result.environmentId), selectedId: null, draft: null });
    setDialog(null);
    setImportReport(result.report);
  };

  // The environment's secrets are read first; the edit then applies to the workspace as it is by then.
  const chooseEnvironment = (environmentId: string | null) => {
    const workspaceId = workspace.id;
    const chosen = workspace.environments.find((e) => e.id === environmentId);
    const unlock = chosen ? loadSensitiveVariables(chosen, persistence.secure) : Promise.resolve(undefined);
    unlock.then(
      (unlocked) => updateWorkspace(workspaceId, (current) => selectEnvironment(current, environmentId, unlocked)),
      () => setActionError(UNLOCK_FAILED),
    );
  };

  const editEnvironment = () => {
    const workspaceId = workspace.id;
    const active = workspace.environments.find((e) => e.id === workspace.activeEnvironmentId);
    if (!active) {
      showVariables("effective");
      return;
    }
    loadSensitiveVariables(active, persistence.secure).then(
      (unlocked) => {
        updateWorkspace(workspaceId, (current) => withUnlockedEnvironment(current, unlocked));
        showVariables(environmentScope(active.id));
      },
      () => setActionError(UNLOCK_FAILED),
    );
  };

  /**
   * Runs a dynamic variable's source requests from the variables tab, as a send of a request that
   * uses only that variable would, always fetching it afresh; what resolved is cached, also when
   * a later step fails.
   */
  const resolveVariable = async (
    variable: Variable,
    onSteps: (steps: DependencyStep[]) => void,
  ): Promise<DependencyStep[]> => {
    if (variable.kind !== "dynamic-request") return [];
    const workspaceId = workspace.id;
    const mergeCache = (cache: DynamicCache) =>
      updateWorkspace(workspaceId, (w) => ({
        ...w,
        dynamicVariableCache: { ...w.dynamicVariableCache, ...(cache as Workspace["dynamicVariableCache"]) },
      }));
    const config = {
      headers: configuration.headers,
      auth: configuration.auth,
      ...(configuration.tracePropagation !== undefined ? { tracePropagation: configuration.tracePropagation } : {}),
    };
    const input: DynamicSendingInput = {
      workspaceId,
      workspaceName: workspace.name,
      config,
      documentId: `variable-${variable.id}`,
      documentName: variable.name,
      kind: "http",
      environmentId: workspace.activeEnvironmentId,
      documents: sourceDocuments,
      variablesInScope: (id) => variablesInScope(workspace, store.globalVariables, id),
      persistentCache: workspace.dynamicVariableCache,
      sessionCache: sessionCacheOf(workspaceId),
      cookieJar: jar,
      services,
      ...(history ? { history } : {}),
      onCacheChange: mergeCache,
      onHistoryError: setActionError,
    };
    const request = { ...createHttpDocument().request, url: `http://${VARIABLE_PROBE_HOST}/{{${variable.name}}}` };
    const release = history?.retainAttachments(workspaceId) ?? (() => {});
    try {
      const result = await resolveDynamicVariables({
        root: { id: input.documentId, name: variable.name, kind: "http", request },
        environmentId: input.environmentId,
        documents: input.documents,
        variablesForEnvironment: (id) => secrets.variablesForEnvironment(workspaceId, id),
        persistentCache: input.persistentCache,
        sessionCache: input.sessionCache,
        forceVariableIds: new Set([variable.id]),
        execute: dependencyExecutor(input, new AbortController().signal),
        responseContent: services.responseContent,
        onSteps,
        onExecuted: historyRecorder(input),
        onHistoryError: () => setActionError(DEPENDENCY_HISTORY_FAILED),
        workspaceConfig: config,
      });
      mergeCache(result.cache);
      return result.steps;
    } catch (error) {
      if (isDynamicVariableResolutionError(error)) mergeCache(error.cache);
      throw error;
    } finally {
      release();
    }
  };

  const changeAuthById = (id: string, auth: unknown) =>
    editActive((w) => changeSharedOrConnectionAuth(w, id, auth as AuthRecord));

  /** Deletes the active workspace; the settings panel hears of a failure, which also shows as an action error. */
  const deleteActiveWorkspace = async () => {
    const id = workspace.id;
    try {
      await workbench.deleteWorkspace(id);
    } catch (error) {
      setActionError(errorMessage(error, String(error)));
      throw error;
    }
    jars.current.delete(id);
    sessionCaches.current.delete(id);
    setSessions((current) =>
      withoutSessions(
        current,
        Object.keys(current).filter((key) => key.startsWith(`${id}:`)),
      ),
    );
  };

  const setDraft = (documentId: string) => (change: Parameters<typeof changeRequest>[2]) =>
    editActive((w) => changeRequest(w, documentId, change, rendered));

  const content = () => {
    if (special === "settings") {
      return (
        <WorkspaceSettingsPanel
          workspace={workspace}
          onChange={editActive}
          onDelete={deleteActiveWorkspace}
          variables={variables}
        />
      );
    }
    if (special === "variables") {
      return (
        <VariablesView
          key={workspace.id}
          workspace={workspace}
          workspaces={store.workspaces}
          globalVariables={store.globalVariables}
          documents={sourceDocuments}
          requestConfig={configuration}
          scope={variablesTab.scope}
          selectedId={variablesTab.selectedId}
          draft={variablesTab.draft}
          onScopeChange={(scope) => setVariablesTab((current) => ({ ...current, scope }))}
          onSelectionChange={(selectedId) => setVariablesTab((current) => ({ ...current, selectedId }))}
          onDraftChange={(draft) => setVariablesTab((current) => ({ ...current, draft }))}
          onWorkspaceVariablesChange={changeVariables.workspace}
          onGlobalVariablesChange={changeVariables.global}
          onEnvironmentChange={changeVariables.environment}
          onDeleteEnvironment={changeVariables.remove}
          onOpenRequest={(id) => editActive((w) => openDocumentTab(w, id))}
          onOpenHistory={(entryId) => openHistoryEntry(entryId)}
          onImportEnvironment={() => setDialog("import-environment")}
          onResolveVariable={resolveVariable}
        />
      );
    }
    if (special === "cookies") {
      return (
        <section aria-label="Workspace cookies" className="m-4 overflow-auto rounded border border-border-subtle p-3">
          <CookieJarView
            jar={jar}
            url={activeRequest?.request.url ?? ""}
            enabled={activeRequest?.request.useCookieJar ?? true}
            onEnabledChange={(on) => {
              if (activeRequest) editActive((w) => setCookieJarUse(w, activeRequest.id, on, rendered));
            }}
          />
        </section>
      );
    }
    if (!activeDocument) {
      return (
        <EmptyWorkbench
          onNew={() => newDocument()}
          onPasteCurl={pasteCurl}
          onPasteCommand={(text) => {
            if (looksLikeCurl(text)) importCurl(text, false);
          }}
          pasteTargetRef={pasteTargetRef}
        />
      );
    }
    if (activeDocument.kind === "extension") {
      return (
        <ExtensionDocumentView
          key={tabKey}
          document={activeDocument}
          registration={registry.documentType(activeDocument.extensionType)}
          onChange={(patch: Partial<ExtensionDocument>) =>
            editActive((w) => ({
              ...w,
              documents: w.documents.map((d) =>
                d.id === activeDocument.id ? ({ ...d, ...patch, updatedAt: now() } as WorkspaceDocument) : d,
              ),
            }))
          }
        />
      );
    }
    if (activeDocument.kind === "schema") {
      return (
        <SchemaConnectionView
          key={`${tabKey}:${environmentKey}`}
          document={activeDocument}
          variables={variables}
          workspaceConfig={configuration}
          cookieJar={jar}
          environmentId={workspace.activeEnvironmentId}
          isDefault={workspace.defaultGraphqlSchemaId === activeDocument.id}
          onDefaultChange={() => editActive((w) => toggleDefaultConnection(w, activeDocument.id))}
          onChange={(patch) => editActive((w) => changeSchemaConnection(w, activeDocument.id, patch))}
          onWorkspaceAuthChange={changeAuthById}
          onCreateRequest={(operation) => editActive((w) => requestFromOperation(w, operation))}
        />
      );
    }
    const document = activeDocument;
    const historical = isHistoricalDocument(document) ? document : undefined;
    const live = historical
      ? workspace.documents.some(
          (d) => d.id === historical.historical.documentId && !("historical" in d && d.historical),
        )
      : false;
    const onReturnCurrent =
      historical && live ? () => editActive((w) => returnToLiveDocument(w, historical)) : undefined;
    if (historical?.historical.readOnly && document.lastResponse !== null && document.lastResponse !== undefined) {
      return (
        <div className="p-4">
          <ResponsePanel
            response={document.lastResponse}
            workspaceId={workspace.id}
            documentId={historical.historical.documentId}
            historyEntryId={historical.historical.entryId}
            historyStartedAt={historical.historical.startedAt}
            onOpenHistory={(entryId) => openHistoryEntry(entryId, true)}
            {...(onReturnCurrent ? { onReturnCurrent } : {})}
          />
        </div>
      );
    }
    return (
      <RequestDocumentView
        key={`${tabKey}:${workspace.activeEnvironmentId ?? "none"}`}
        draft={document.request}
        setDraft={setDraft(document.id)}
        requestKind={document.kind}
        workspaceConfig={historical ? { ...configuration, schemaConnections: [] } : configuration}
        workspaceName={workspace.name}
        workspaceId={workspace.id}
        documentId={historical ? historical.historical.documentId : document.id}
        documentName={documentTitle(document)}
        sourceDocuments={sourceDocuments}
        {...(historical
          ? {
              historyEntryId: historical.historical.entryId,
              historyStartedAt: historical.historical.startedAt,
              dynamicExecution: historical.historical.dynamicExecution,
              onReplay: (operationName?: string) =>
                applyHistorical(historical, operationName === undefined ? {} : { operationName }),
            }
          : {
              onOpenSchema: () => editActive((w) => openSchema(w)),
              onOpenGraphqlType: (name: string) => editActive((w) => openSchema(w, name)),
              schemaSelector: (
                <SchemaSelector
                  connections={configuration.schemaConnections}
                  activeId={document.request.graphql?.schemaId}
                  onSelect={(id) => editActive((w) => setSchemaConnection(w, id))}
                  onCreate={() => {
                    leave();
                    editActive((w) => createConnectionFromRequest(w, document.id));
                  }}
                />
              ),
            })}
        {...(onReturnCurrent ? { onReturnCurrent } : {})}
        onOpenHistory={(entryId) => openHistoryEntry(entryId, true)}
        onOpenDependency={(entryId) => openHistoryEntry(entryId)}
        onHistoryError={setActionError}
        onOpenVariable={openVariable}
        onCreateMissingVariable={createMissingVariable}
        onCreateVariable={createVariableFromResponse}
        onWorkspaceAuthChange={changeAuthById}
        onImportCurl={(text) => importCurl(text, true)}
        view={workspace.ui.view}
        splitRatios={workspace.ui.splitRatios}
        onSplitRatioChange={(view, ratio) =>
          editActive((w) => ({ ...w, ui: { ...w.ui, splitRatios: { ...w.ui.splitRatios, [view]: ratio } } }))
        }
        requestSection={document.ui.requestSection}
        onRequestSectionChange={(section) =>
          editActive((w) => ({
            ...w,
            documents: w.documents.map((d) =>
              d.id === document.id && isRequestDocument(d) ? { ...d, ui: { ...d.ui, requestSection: section } } : d,
            ),
          }))
        }
        variables={variables}
        runtimeVariables={runtimeVariables}
        environmentId={workspace.activeEnvironmentId}
        variablesForEnvironment={(id) => secrets.variablesForEnvironment(workspace.id, id)}
        variablesInScopeFor={(id) => variablesInScope(workspace, store.globalVariables, id)}
        dynamicVariableCache={workspace.dynamicVariableCache}
        dynamicVariableSessionCache={sessionCacheOf(workspace.id)}
        onDynamicVariableCacheChange={(entries) =>
          editActive((w) => ({ ...w, dynamicVariableCache: { ...w.dynamicVariableCache, ...entries } }))
        }
        cookieJar={jar}
        session={currentSession(sessions, workspace.id, document)}
        onSessionChange={onSessionChange}
        actionsRef={actionsRef}
      />
    );
  };

  const commands = workbenchCommands({
    workspace,
    requestView: () => actionsRef.current,
    actions: {
      save: () => saveActive(),
      revert: (id) => {
        editActive((w) => revertDocument(w, id));
        removeSession([id]);
      },
      duplicate,
      openSchema: () => editActive((w) => openSchema(w)),
      newDocument: (kind) => newDocument(kind),
      openCookies,
      openSettings,
      openVariables: () => showVariables("effective"),
      toggleSidebar: () => editActive(toggleSidebarPanel),
      setView,
    },
  });
  const tabs = workspace.ui;
  const bindings: WorkbenchBindings = {
    commands,
    conditions: bindingConditions({
      workspaceActive: true,
      dialog: dialog === null ? null : typeof dialog === "string" ? dialog : "dialog",
      historicalChoicePending: pendingChoice !== null,
      releaseNotesShown: false,
      openDocumentTabs: tabs.openDocumentIds.length,
    }),
    togglePalette: () => setDialog((open) => (open === "palette" ? null : "palette")),
    closeDocument: () => {
      if (tabs.settingsTabActive) editActive((w) => closeWorkspaceTab(w, "settings"));
      else if (tabs.variablesTabActive) editActive((w) => closeWorkspaceTab(w, "variables"));
      else if (tabs.cookiesTabActive) editActive((w) => closeWorkspaceTab(w, "cookies"));
      else if (tabs.activeDocumentId) {
        const id = tabs.activeDocumentId;
        editActive((w) => closeDocumentTab(w, id));
      }
    },
    closeOtherDocuments: () => {
      const id = tabs.activeDocumentId;
      if (id && !tabs.settingsTabActive && !tabs.variablesTabActive && !tabs.cookiesTabActive) {
        editActive((w) => closeOtherTabs(w, id));
      }
    },
    closeAllDocuments: () => editActive(closeAllTabs),
    focusPasteTarget: () => pasteTargetRef.current?.focus(),
  };

  const renamed =
    dialog && typeof dialog === "object" && "renameDocument" in dialog
      ? workspace.documents.find((d) => d.id === dialog.renameDocument)
      : undefined;
  const renamedFolder =
    dialog && typeof dialog === "object" && "renameFolder" in dialog
      ? (workspace.extraResources ?? []).find((r) => r.kind === "folder" && r.id === dialog.renameFolder)
      : undefined;
  const closeDialog = () => setDialog(null);
  const width = workspace.ui.sidebarWidth;
  const unavailable = store.unavailableWorkspaces ?? [];

  return (
    <main
      role="region"
      aria-label="Workspace"
      aria-busy={saving}
      data-testid="app-frame"
      className="flex h-full min-h-0 flex-col"
    >
      <WorkbenchKeyBindings bindings={bindings} />
      <WorkspaceHeader
        store={store}
        workspace={workspace}
        onWorkspace={(id) => setStore((m) => (m ? switchWorkspace(m, id) : m))}
        cookieJar={jar}
        cookiesActive={workspace.ui.cookiesTabActive}
        settingsActive={workspace.ui.settingsTabActive}
        variablesActive={workspace.ui.variablesTabActive}
        onCookies={openCookies}
        onRequestSettings={openSettings}
        onVariables={() => showVariables("effective")}
        onNewWorkspace={() => setDialog("new-workspace")}
        onImportWorkspace={() => setDialog("import-workspace")}
        onNewEnvironment={() => setDialog("new-environment")}
        onPalette={() => setDialog("palette")}
        onEnvironment={chooseEnvironment}
        onEditEnvironment={editEnvironment}
        onView={setView}
      />
      <h1 className="sr-only">Yorl</h1>
      <p className="sr-only">
        <span data-testid="app-status">{runtime.kind === "desktop" ? "Desktop" : "Browser preview"}</span>
        <span data-testid="app-version">{update.version}</span>
      </p>
      {unavailable.length > 0 && (
        <section
          aria-label="Workspaces that could not be opened"
          className="flex flex-col gap-1 border-b border-border-subtle px-3 py-2"
        >
          {unavailable.map((entry) => (
            <div
              key={entry.id}
              data-unavailable-workspace={entry.id}
              className="flex flex-wrap items-center gap-2 text-ui-sm"
            >
              <span className="font-medium">{entry.name}</span>
              <span role="alert" className="text-content-secondary">
                {entry.message}
              </span>
              <Button
                type="button"
                size="xs"
                variant="secondary"
                onClick={() => void workbench.reloadWorkspace(entry.id).catch(() => undefined)}
              >
                Reload
              </Button>
              <Button
                type="button"
                size="xs"
                variant="ghost"
                onClick={() =>
                  void workbench
                    .deleteWorkspace(entry.id)
                    .catch((error: unknown) => setActionError(errorMessage(error, "Could not delete the workspace.")))
                }
              >
                Delete
              </Button>
            </div>
          ))}
        </section>
      )}
      <div className="flex min-h-0 flex-1">
        <ActivityBar
          activity={workspace.ui.sidebarActivity}
          open={workspace.ui.sidebarOpen}
          onSelect={(activity) => editActive((w) => selectSidebarActivity(w, activity))}
        />
        <Collapsible
          open={workspace.ui.sidebarOpen}
          orientation="horizontal"
          style={{
            ["--sidebar-width" as string]: `${width}rem`,
            width: workspace.ui.sidebarOpen ? `${width}rem` : 0,
            ...(resizing ? { transition: "none" } : {}),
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
                onOpen={(entryId) => openHistoryEntry(entryId)}
              />
            </aside>
          ) : (
            <DocumentSidebar
              key={workspace.id}
              workspace={workspace}
              extensionTypes={registry.documentTypes}
              onOpen={(id) => {
                leave();
                editActive((w) => previewDocumentTab(w, id));
              }}
              onPin={(id) => editActive((w) => pinDocumentTab(w, id))}
              onNew={newDocument}
              onNewExtension={newExtensionDocument}
              onNewFolder={(parentId) => setDialog({ newFolder: parentId })}
              onDuplicate={duplicate}
              onDiscard={(id) => {
                editActive((w) => revertDocument(w, id));
                removeSession([id]);
              }}
              onDiscardAll={() => {
                const ids = workspace.documents.filter((d) => !d.saved && hasDocumentContent(d)).map((d) => d.id);
                editActive(discardDrafts);
                removeSession(ids);
              }}
              onDelete={(id) => {
                setStore((m) => (m ? deleteDocument(m, id) : m));
                removeSession([id]);
              }}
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
                setActionError("");
                workspaceShell
                  .openWorkspaceFolder(workspace.id)
                  .catch((error: unknown) => setActionError(errorMessage(error, "Cannot open project folder")));
              }}
            />
          )}
        </Collapsible>
        {workspace.ui.sidebarOpen && (
          <div
            role="separator"
            tabIndex={0}
            aria-label="Resize sidebar"
            aria-orientation="vertical"
            aria-valuemin={SIDEBAR_MIN_REM}
            aria-valuemax={SIDEBAR_MAX_REM}
            aria-valuenow={Math.round(width)}
            onPointerDown={onResizerDown}
            onPointerMove={onResizerMove}
            onPointerUp={onResizerUp}
            onPointerCancel={() => {
              drag.current = null;
              setResizing(false);
            }}
            onKeyDown={onResizerKey}
            className="w-1 cursor-col-resize bg-border-subtle hover:bg-border-default"
          />
        )}
        <div className="flex min-w-0 flex-1 flex-col">
          <DocumentTabs
            workspace={workspace}
            cookieCount={jar.list().length}
            extensionTypes={registry.documentTypes}
            onOpen={(id) => editActive((w) => openDocumentTab(w, id))}
            onClose={(id) => editActive((w) => closeDocumentTab(w, id))}
            onPin={(id) => editActive((w) => pinDocumentTab(w, id))}
            onDuplicate={duplicate}
            onCloseOther={(id) => editActive((w) => closeOtherTabs(w, id))}
            onCloseAll={() => editActive(closeAllTabs)}
            onReorder={(moved, target) => editActive((w) => reorderDocumentTabs(w, moved, target))}
            onOpenCookies={openCookies}
            onCloseCookies={() => editActive((w) => closeWorkspaceTab(w, "cookies"))}
            onOpenSettings={openSettings}
            onCloseSettings={() => editActive((w) => closeWorkspaceTab(w, "settings"))}
            onOpenVariables={() => openVariables()}
            onCloseVariables={() => editActive((w) => closeWorkspaceTab(w, "variables"))}
            onNew={newDocument}
            onNewExtension={newExtensionDocument}
            onSave={saveActive}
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
            <RequestTracingProvider
              workspaceId={workspace.id}
              request={activeRequest?.request}
              workspacePropagation={workspace.requestConfig?.tracePropagation}
              definitions={configuration.integrations}
              authContext={{
                variables,
                workspaceProfiles: (workspace.requestConfig?.auth ?? [])
                  .filter((p) => p.enabled)
                  .map((p) => ({ id: p.id, name: p.name, auth: p.value })),
              }}
              addProvider={() => {
                const scope = tabStates.scope(`${workspace.id}:settings`);
                scope.set("settings.tab", "integrations");
                scope.set("settings.catalog", true);
                openSettings();
              }}
            >
              <VariableActionsProvider
                value={{
                  definitions: runtimeVariables,
                  onOpenVariable: openVariable,
                  onCreateMissingVariable: createMissingVariable,
                }}
              >
                <TabStateScope key={tabKey} store={tabStates} id={tabKey}>
                  {content()}
                </TabStateScope>
              </VariableActionsProvider>
            </RequestTracingProvider>
          </div>
        </div>
      </div>

      {pendingChoice && (
        <ModalDialog title="This document has unsaved changes" onClose={() => setPendingChoice(null)}>
          <p>
            Use the historical request as a working copy? Replacing current changes does not save the document. The
            historical execution stays unchanged.
          </p>
          <div className="mt-4 flex justify-end gap-2">
            <Button type="button" variant="ghost" onClick={() => setPendingChoice(null)}>
              Cancel
            </Button>
            <Button
              type="button"
              variant="secondary"
              onClick={() => applyHistorical(pendingChoice.document, pendingChoice.send, "draft")}
            >
              Create new draft
            </Button>
            <Button
              type="button"
              onClick={() => applyHistorical(pendingChoice.document, pendingChoice.send, "replace")}
            >
              Replace current changes
            </Button>
          </div>
        </ModalDialog>
      )}
      {dialog === "palette" && (
        <CommandPalette
          workspace={workspace}
          actions={commands}
          onOpenDocument={(id) => {
            setDialog(null);
            editActive((w) => previewDocumentTab(w, id));
          }}
          onClose={closeDialog}
        />
      )}
      {dialog === "new-workspace" && (
        <NamePromptDialog
          title="New workspace"
          label="Workspace name"
          initial=""
          onSave={(name) => {
            setStore((m) => (m ? addWorkspace(m, name) : m));
            closeDialog();
          }}
          onClose={closeDialog}
        />
      )}
      {dialog === "import-workspace" && <ImportSourceDialog onImport={importWorkspace} onClose={closeDialog} />}
      {dialog === "import-environment" && (
        <ImportSourceDialog target="environment" onImport={importEnvironment} onClose={closeDialog} />
      )}
      {importReport && <ImportReportDialog report={importReport} onClose={() => setImportReport(null)} />}
      {dialog === "new-environment" && (
        <NamePromptDialog
          title="New environment"
          label="Environment name"
          initial=""
          validate={(name) => environmentNameProblem(workspace, name)}
          onSave={(name) => {
            const environment = createEnvironment(name);
            editActive((w) => addEnvironment(w, environment));
            showVariables(environmentScope(environment.id));
            closeDialog();
          }}
          onClose={closeDialog}
        />
      )}
      {dialog === "save-document" && activeRequest && (
        <NamePromptDialog
          title="Save document"
          label="Document name"
          initial={documentTitle(activeRequest)}
          onSave={(name) => {
            editActive((w) => ({
              ...w,
              documents: w.documents.map((d) =>
                d.id === activeRequest.id && isRequestDocument(d)
                  ? { ...d, name, saved: true, savedRequest: cloneWithFiles(d.request), updatedAt: now() }
                  : d,
              ),
            }));
            closeDialog();
          }}
          onClose={closeDialog}
        />
      )}
      {renamed && (
        <NamePromptDialog
          title="Rename document"
          label="Document name"
          initial={documentTitle(renamed)}
          onSave={(name) => {
            editActive((w) => renameDocument(w, renamed.id, name));
            closeDialog();
          }}
          onClose={closeDialog}
        />
      )}
      {dialog && typeof dialog === "object" && "newFolder" in dialog && (
        <NamePromptDialog
          title="New folder"
          label="Folder name"
          initial=""
          onSave={(name) => {
            editActive((w) => addFolder(w, name, dialog.newFolder));
            closeDialog();
          }}
          onClose={closeDialog}
        />
      )}
      {renamedFolder && (
        <NamePromptDialog
          title="Rename folder"
          label="Folder name"
          initial={renamedFolder.name}
          onSave={(name) => {
            editActive((w) => renameFolder(w, renamedFolder.id, name));
            closeDialog();
          }}
          onClose={closeDialog}
        />
      )}
    </main>
  );
}
