// What other parts of the interface use of this feature; its other files are its own.
export { type DependencyScriptOptions } from "./dependency-script";
export { formatRequestMessage } from "./request-code";
export { RequestCodeDialog } from "./deferred";
export type { RequestCodeDialogProps } from "./request-code-dialog";
