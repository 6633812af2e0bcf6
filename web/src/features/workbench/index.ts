// What other parts of the interface use of this feature; its other files are its own.
export { bindingConditions, useWorkbenchBindings, type WorkbenchBindings } from "./commands/use-workbench-bindings";
export { workbenchCommands } from "./commands/workbench-commands";
export { curlFailureMessage, importCurlAsNewRequest, importCurlIntoActiveRequest, looksLikeCurl } from "./curl-import";
export {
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
  type NewDocumentKind,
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
} from "./document-actions";
export {
  ActivityBar,
  DocumentSidebar,
  DocumentTabs,
  EmptyWorkbench,
  ExtensionDocumentView,
  RequestDocumentView,
  RequestTracingProvider,
  type RequestViewActions,
  ResponsePanel,
  SchemaConnectionView,
  VariableActionsProvider,
  VariablesView,
  type WorkspaceConfiguration,
  WorkspaceHeader,
  WorkspaceSettingsPanel,
} from "./frame/mounts";
export { canvasFocusFor, withLayoutMode } from "./layout/layout-modes";
export {
  addEnvironment,
  changeEnvironment,
  changeGlobalVariables,
  changeWorkspaceVariables,
  createDynamicRequestVariable,
  createEnvironment,
  deleteEnvironment,
  ENVIRONMENT_NAME_TAKEN,
  environmentNameProblem,
  environmentScope,
  obsoleteSecretReferences,
  planMissingVariable,
  responseVariableName,
  scopeOfVariable,
  type VariablesScope,
  type VariablesTabState,
} from "./operations/variables";
export {
  addWorkspace,
  applyImportedEnvironment,
  applyImportedWorkspace,
  loadSensitiveVariables,
  selectEnvironment,
  switchWorkspace,
  UNLOCK_FAILED,
  withUnlockedEnvironment,
} from "./operations/workspaces";
export { CommandPalette } from "./palette/command-palette";
export {
  cleanupSessions,
  closeExpiredHistory,
  currentSession,
  HISTORY_PRUNE_FAILED,
  HISTORY_PRUNE_INTERVAL_MS,
  HISTORY_READ_ONLY,
  HISTORY_REFRESH_FAILED,
  openHistoryEntryIds,
  planHistoricalUse,
  readHistoryEntry,
  type RequestSession,
  type RequestSessions,
  sessionKey,
  updateSession,
  withoutSessions,
} from "./request-sessions";
export { SchemaSelector } from "./schema-selector";
export { useEnvironmentSecrets, useShownEnvironmentUnlock } from "./use-environment-secrets";
export { useVariablesTab } from "./use-variables-tab";
export { startPersistenceLoad, useWorkbenchStoreOf } from "./use-workbench-store";
export { ActivePanel } from "./frame/active-panel";
export { UnavailableWorkspaces } from "./frame/unavailable-workspaces";
export { LoadNotes } from "./frame/load-notes";
export { WorkbenchDialogs } from "./frame/workbench-dialogs";
export type { FrameDialog } from "./frame/workbench-dialogs";
export { WorkbenchSidebar } from "./frame/workbench-sidebar";
export { WorkbenchTabStrip } from "./frame/workbench-tab-strip";
export { frameBindings } from "./frame/frame-bindings";
export { resolveTabVariable } from "./frame/resolve-tab-variable";
export { sourceDocumentsOf, specialTabOf } from "./frame/panel-context";
export type { PanelContext } from "./frame/panel-context";
export { useCookieJars } from "./frame/use-cookie-jars";
export { useDocumentCommands } from "./frame/use-document-commands";
export { activeSchemaSdl, useActiveSchema } from "./frame/use-active-schema";
export { useEnvironmentKey } from "./frame/use-environment-key";
export { useErrorNotifications } from "./frame/use-error-notifications";
export { useFrameContext } from "./frame/frame-context";
export { useHistoryUpkeep } from "./frame/use-history-upkeep";
export { useImportActions } from "./frame/use-import-actions";
export { useRequestSessions } from "./frame/use-request-sessions";
export { useSidebarResize } from "./frame/use-sidebar-resize";
export { useVariablesTabActions } from "./frame/use-variables-tab-actions";
export { useWorkspaceConfiguration } from "./frame/use-workspace-configuration";
export { IntegrationSettingsForm } from "./settings/integration-settings-form";
export type { IntegrationSettingsProps } from "./settings/integrations";
export { type WorkbenchApplication, WorkbenchApplicationProvider } from "./application-context";
