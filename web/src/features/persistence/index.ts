// Where the workspaces are kept: loading and saving them through the desktop's native store or the
// preview's browser storage, with the request history.
export { type PersistenceBackend } from "./backend";
export { BrowserPersistenceBackend } from "./browser-backend";
export { DesktopPersistenceBackend } from "./desktop-backend";
export { PersistenceManager, WorkspaceUnavailableError } from "./manager";
export {
  type ExecutionOutcome,
  type HistoryExecution,
  MAX_RETENTION_DAYS,
  MIN_RETENTION_DAYS,
  RequestHistoryQueue,
  type RestoredHistoryEntry,
} from "./history-queue";
