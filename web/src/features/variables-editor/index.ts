// The variables tab, where the user reads and edits the workspace's, each environment's and the
// global variables and sees the value each name takes.
export { renameTemplateReferences } from "./template-renames";
export { VariablesView } from "./deferred";
export type { VariablesViewProps } from "./variables-view-props";
