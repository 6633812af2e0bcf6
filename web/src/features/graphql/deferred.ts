// The GraphQL editor, its variables dock, the schema explorer and the connection view, with the
// graphql library and its language service under them, are a large part of the interface that a
// window showing only HTTP requests never runs. They are fetched the first time one is shown, so
// this file names them without importing them.
import { deferredView } from "@/ui";
import type { GraphqlCodeEditorProps } from "./editor/graphql-code-editor";
import type { GraphqlQueryPanelProps } from "./editor/graphql-query-panel";
import type { SchemaExplorerProps } from "./explorer/schema-explorer";
import type { VariablesDockProps } from "./variables/variables-dock";
import type { SchemaConnectionViewProps } from "./connection/view-props";

export const GraphqlQueryPanel = deferredView<GraphqlQueryPanelProps>(() =>
  import("./editor/graphql-query-panel").then((module) => module.GraphqlQueryPanel),
);

export const GraphqlCodeEditor = deferredView<GraphqlCodeEditorProps>(() =>
  import("./editor/graphql-code-editor").then((module) => module.GraphqlCodeEditor),
);

export const SchemaExplorer = deferredView<SchemaExplorerProps>(() =>
  import("./explorer/schema-explorer").then((module) => module.SchemaExplorer),
);

export const VariablesDock = deferredView<VariablesDockProps>(() =>
  import("./variables/variables-dock").then((module) => module.VariablesDock),
);

export const SchemaConnectionView = deferredView<SchemaConnectionViewProps>(() =>
  import("./connection/schema-connection-view").then((module) => module.SchemaConnectionView),
);

/**
 * The code editors' {{variable}} help (highlighting, completion with the "Create … variable"
 * entries, the hover), for an editor of another feature to use the same: fetched with that editor.
 */
export const loadTemplateVariableAssistance = () => import("./editor/template-variables");
export type TemplateVariableAssistance = Awaited<ReturnType<typeof loadTemplateVariableAssistance>>;
