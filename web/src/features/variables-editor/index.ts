// What other parts of the interface use of this feature; its other files are its own.
export { SecretInput } from "./secret-input";
export { renameTemplateReferences } from "./template-renames";
export { useVariableActions, type VariableActions, VariableActionsProvider } from "./variable-actions";
export { VariableInput } from "./variable-input";
export { VariablesView } from "./deferred";
export type { VariablesViewProps } from "./variables-view-props";
