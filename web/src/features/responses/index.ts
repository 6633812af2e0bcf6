export { ResponsePanel, RESPONSE_TABS, type ResponsePanelProps, type ResponseTab } from "./response-panel";
export { RequestErrorPanel, ResponseFrame, ResponsePendingPanel, PENDING_TAB_LABELS } from "./pending-panels";
export { ResponseTracingProvider, type ResponseTracing, type TraceLookupProps } from "./response-tracing";
export { CodeViewer, type CodeViewerProps, type CodeLanguage } from "./code-viewer";
export { CopyButton } from "./copy-button";
export type { CreateVariableRequest } from "./inline-response-body";
export type { ShownResponse } from "./response-summary";
