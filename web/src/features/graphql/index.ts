// What other parts of the interface use of this feature; its other files are its own.
export { prepareGraphqlRequest } from "./request";
export { parseGraphqlSchema } from "./schema";
export { SchemaConnectionView } from "./connection/schema-connection-view";
export { type SchemaConnectionViewProps, type OperationTemplate } from "./connection/view-props";
export { SchemaStatusIcon, type SchemaStatusIconProps } from "./connection/status-icon";
export { useSchemaConnectionStatus } from "./connection/use-connection-status";
