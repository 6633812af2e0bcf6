// The inputs that several features' forms are made of and that know the request model: the
// template-aware text input, the key and value rows (with file rows) and the headers editor built
// on them, the variable input with its completion, its secret form and the variable actions it
// offers, and the same {{variable}} help for the code editors (the body's, GraphQL's), fetched
// with them. Below every feature and above the kit, which stays free of what a request or a
// variable is.
export { BodyFileChooser } from "./body-file-chooser";
export {
  loadedTemplateVariableAssistance,
  loadTemplateVariableAssistance,
  type TemplateVariableAssistance,
} from "./deferred";
export { HeadersEditor } from "./headers-editor";
export { KeyValueEditor } from "./key-value-editor";
export { COMMON_HEADER_NAMES, type EditorRow, isValidHeaderName } from "./key-value-rows";
export { SecretInput } from "./secret-input";
export { TemplateInput } from "./template-input";
export { usePendingText } from "./use-pending-text";
export { useVariableActions, type VariableActions, VariableActionsProvider } from "./variable-actions";
export { VariableInput } from "./variable-input";
