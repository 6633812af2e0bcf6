// A request as code to run elsewhere: a cURL or wget command, a raw HTTP message, or a Bash
// script that first runs the requests it takes values from.
export { type DependencyScriptOptions } from "./dependency-script";
export { formatRequestMessage } from "./request-code";
export { RequestCodeDialog } from "./deferred";
export type { RequestCodeDialogProps } from "./request-code-dialog";
