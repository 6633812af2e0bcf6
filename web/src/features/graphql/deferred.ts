// The GraphQL editor, its variables dock, the schema explorer and the connection view, with the
// graphql library and its language service under them, are a large part of the interface that a
// window showing only HTTP requests never runs. They are fetched the first time one is shown, so
// this file names them without importing them.
import type { ComponentType } from "react";
import { loadTemplateVariableAssistance } from "@/fields";
import { deferredView } from "@/ui";
import type { GraphqlCodeEditorProps } from "./editor/graphql-code-editor";
import type { GraphqlQueryPanelProps } from "./editor/graphql-query-panel";
import type { SchemaExplorerProps } from "./explorer/schema-explorer";
import type { VariablesDockProps } from "./variables/variables-dock";
import type { SchemaConnectionViewProps } from "./connection/view-props";

/**
 * A view of this feature, fetched on first use. Each holds a code editor, so the code editors'
 * {{variable}} help is fetched beside it and the editor has that help from its first frame.
 */
function graphqlView<Props extends object>(load: () => Promise<ComponentType<Props>>) {
  return deferredView<Props>(() => Promise.all([load(), loadTemplateVariableAssistance()]).then(([view]) => view));
}

export const GraphqlQueryPanel = graphqlView<GraphqlQueryPanelProps>(() =>
  import("./editor/graphql-query-panel").then((module) => module.GraphqlQueryPanel),
);

export const GraphqlCodeEditor = graphqlView<GraphqlCodeEditorProps>(() =>
  import("./editor/graphql-code-editor").then((module) => module.GraphqlCodeEditor),
);

export const SchemaExplorer = graphqlView<SchemaExplorerProps>(() =>
  import("./explorer/schema-explorer").then((module) => module.SchemaExplorer),
);

export const VariablesDock = graphqlView<VariablesDockProps>(() =>
  import("./variables/variables-dock").then((module) => module.VariablesDock),
);

export const SchemaConnectionView = graphqlView<SchemaConnectionViewProps>(() =>
  import("./connection/schema-connection-view").then((module) => module.SchemaConnectionView),
);
