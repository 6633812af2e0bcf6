// The requests the user has sent: the history list with search, pinning and retention, and an
// earlier execution opened again beside or in place of its live request.
export * from "./format";
export * from "./historical";
export { RequestHistoryPanel } from "./deferred";
export type { RequestHistoryPanelProps } from "./request-history-panel";
export { ResponseHistoryPopover, type ResponseHistoryPopoverProps } from "./response-history-popover";
export { DynamicExecutionBadge } from "./dynamic-execution-badge";
export { historyQueueOf, useRequestHistory, type HistoryQueueView } from "./use-request-history";
