// What other parts of the interface use of this feature; its other files are its own.
export { prepareGraphqlRequest } from "./request";
export { parseGraphqlSchema } from "./schema";
export { SchemaConnectionView } from "./connection/schema-connection-view";
export type { SchemaConnectionViewProps } from "./connection/view-props";
export { SchemaStatusIcon, type SchemaStatusIconProps } from "./connection/status-icon";
export { useSchemaConnectionStatus } from "./connection/use-connection-status";
export { GraphqlQueryPanel, type GraphqlQueryPanelProps } from "./editor/graphql-query-panel";
export { GraphqlCodeEditor, type GraphqlCodeEditorProps } from "./editor/graphql-code-editor";
export type { TemplateVariableActions } from "./editor/template-variables";
export { SchemaExplorer, type SchemaExplorerProps, type SchemaExplorerUi } from "./explorer/schema-explorer";
export { operationTemplate, type OperationTemplate } from "./explorer/schema-model";
export { VariablesDock, type VariablesDockProps } from "./variables/variables-dock";
