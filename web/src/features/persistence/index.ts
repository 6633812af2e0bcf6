// What other parts of the interface use of this feature; its other files are its own.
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
