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
export { useWorkbenchStore } from "./use-workbench-store";
