// What other parts of the interface use of this feature; its other files are its own.
export {
  DEPENDENCY_HISTORY_FAILED,
  dependencyExecutor,
  type DynamicSendingInput,
  historyRecorder,
} from "./dynamic-sending";
export {
  type RequestDocumentViewProps,
  type RequestViewActions,
  type SourceDocument,
  type WorkspaceConfiguration,
} from "./request-view-props";
export { WorkbenchRequestView } from "./workbench-request-view";
