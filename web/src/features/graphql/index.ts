// GraphQL requests: the query editor with its schema help, the schema connection and its
// introspection. The views and the functions that need the graphql library come through
// ./deferred and ./deferred-parsing, which fetch them on first use: exporting them from their own
// files here would load them with the window.
export { GraphqlCodeEditor, GraphqlQueryPanel, SchemaConnectionView, SchemaExplorer, VariablesDock } from "./deferred";
export { parseGraphqlSchema } from "./deferred-parsing";
export type { GraphqlCodeEditorProps } from "./editor/graphql-code-editor";
export type { GraphqlQueryPanelProps } from "./editor/graphql-query-panel";
export type { SchemaExplorerProps, SchemaExplorerUi } from "./explorer/schema-explorer";
export type { OperationTemplate } from "./explorer/schema-model";
export type { SchemaConnectionViewProps } from "./connection/view-props";
export { SchemaStatusIcon, type SchemaStatusIconProps } from "./connection/status-icon";
export { useSchemaConnectionStatus } from "./connection/use-connection-status";
export type { VariablesDockProps } from "./variables/variables-dock";
