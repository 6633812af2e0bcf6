// A request document to edit and send: method, URL, parameters, headers, body, auth, settings
// and documentation beside the response, in the layout the user chose.
export {
  DEPENDENCY_HISTORY_FAILED,
  dependencyExecutor,
  type DynamicSendingInput,
  historyRecorder,
} from "./dynamic-sending";
export {
  type RequestViewActions,
  type SourceDocument,
  type WorkbenchRequestViewProps,
  type WorkspaceConfiguration,
} from "./request-view-props";
export { WorkbenchRequestView } from "./workbench-request-view";
