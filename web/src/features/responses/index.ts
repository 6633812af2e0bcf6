// What a request got back: the response panel with its body in every display mode (paged when
// large), its headers, cookies, timeline and find, and the code viewer. The response panel and the
// code viewer come through ./response-panel-view and ./deferred, which fetch each (and CodeMirror
// under the viewer) when first shown.
export { CodeViewer } from "./deferred";
export { ResponsePanel } from "./response-panel-view";
export type { ResponsePanelProps, ResponseTab } from "./response-panel";
export { RequestErrorPanel, ResponseFrame, ResponsePendingPanel, PENDING_TAB_LABELS } from "./pending-panels";
export { ResponseTracingProvider, type ResponseTracing, type TraceLookupProps } from "./response-tracing";
export type { CodeLanguage, CodeViewerProps } from "./code-viewer";
export { CopyButton } from "./copy-button";
export type { CreateVariableRequest } from "./inline-response-body";
export type { ShownResponse } from "./response-summary";
export { useXmlLibrary } from "./use-xml-library";
