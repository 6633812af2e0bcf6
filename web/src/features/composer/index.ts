// What other parts of the interface use of this feature; its other files are its own.
export {
  DEPENDENCY_HISTORY_FAILED,
  dependencyExecutor,
  type DynamicSendingInput,
  historyRecorder,
} from "./dynamic-sending";
export { HeadersEditor } from "./headers-editor";
export { KeyValueEditor } from "./key-value-editor";
export { COMMON_HEADER_NAMES, type EditorRow, isValidHeaderName } from "./key-value-rows";
export {
  type RequestDocumentViewProps,
  type RequestViewActions,
  type SourceDocument,
  type WorkspaceConfiguration,
} from "./request-view-props";
export { TemplateInput, type TemplateInputProps } from "./template-input";
export { WorkbenchRequestView } from "./workbench-request-view";
