// The window the user works in: header, sidebar, tab strip and command palette, the cookies,
// variables and settings tabs, and the operations on the workspaces behind them. The application
// composes the workbench from what this file hands out: its views, its store and those operations.
export { WorkbenchApplicationProvider } from "./application-context";
export { CookieJarView } from "./cookies/cookie-jar-view";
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
export { FileChangeNotice, hasFileChange } from "./document/file-change-notice";
export { deletionQuestion } from "./settings/deletion-question";
export { keepObtainedToken } from "./token-home";
export { EmptyWorkbench, type EmptyWorkbenchProps } from "./empty-state/empty-workbench";
export { ExtensionDocumentView, type ExtensionDocumentViewProps } from "./extension-document/extension-document-view";
export { WorkspaceHeader, type WorkspaceHeaderProps } from "./header/workspace-header";
export { canvasFocusFor, withLayoutMode } from "./layout/layout-modes";
export {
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
export { IntegrationSettingsForm } from "./settings/integration-settings-form";
export { type IntegrationSettingsProps } from "./settings/integrations";
export { WorkspaceSettingsMount, type WorkspaceSettingsMountProps } from "./settings/settings-mount";
export { ActivityBar, type ActivityBarProps } from "./sidebar/activity-bar";
export { DocumentSidebar, type DocumentSidebarProps } from "./sidebar/document-sidebar";
export { DocumentTabs, type DocumentTabsProps } from "./tabs/document-tabs";
export { useEnvironmentSecrets, useShownEnvironmentUnlock } from "./use-environment-secrets";
export { useVariablesTab } from "./use-variables-tab";
export { startPersistenceLoad, useWorkbenchStoreOf } from "./use-workbench-store";
export { confirmSecretDestination } from "./secret-confirmation";
