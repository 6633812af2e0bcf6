// What other parts of the interface use of this feature; its other files are its own.
export { renameTemplateReferences } from "./template-renames";
export { VariablesView } from "./deferred";
export type { VariablesViewProps } from "./variables-view-props";
