// The GraphQL editor, its variables dock, the schema explorer and the connection view, with the
// graphql library and its language service under them, are a large part of the interface that a
// window showing only HTTP requests never runs. They are fetched the first time one is shown, so
// this file names them without importing them. Each holds a code editor and arrives with the code
// editors' {{variable}} help, so that the editor has it from its first frame.
import { loadTemplateVariableAssistance } from "@/fields";
import { deferredView } from "@/ui";
import type { GraphqlCodeEditorProps } from "./editor/graphql-code-editor";
import type { GraphqlQueryPanelProps } from "./editor/graphql-query-panel";
import type { SchemaExplorerProps } from "./explorer/schema-explorer";
import type { VariablesDockProps } from "./variables/variables-dock";
import type { SchemaConnectionViewProps } from "./connection/view-props";

/** A view's module once the code editors' {{variable}} help has arrived too. */
function withVariableHelp<Module>(module: Promise<Module>): Promise<Module> {
  return Promise.all([module, loadTemplateVariableAssistance()]).then(([loaded]) => loaded);
}

export const GraphqlQueryPanel = deferredView<GraphqlQueryPanelProps>(() =>
  withVariableHelp(import("./editor/graphql-query-panel")).then((module) => module.GraphqlQueryPanel),
);

export const GraphqlCodeEditor = deferredView<GraphqlCodeEditorProps>(() =>
  withVariableHelp(import("./editor/graphql-code-editor")).then((module) => module.GraphqlCodeEditor),
);

export const SchemaExplorer = deferredView<SchemaExplorerProps>(() =>
  withVariableHelp(import("./explorer/schema-explorer")).then((module) => module.SchemaExplorer),
);

export const VariablesDock = deferredView<VariablesDockProps>(() =>
  withVariableHelp(import("./variables/variables-dock")).then((module) => module.VariablesDock),
);

export const SchemaConnectionView = deferredView<SchemaConnectionViewProps>(() =>
  withVariableHelp(import("./connection/schema-connection-view")).then((module) => module.SchemaConnectionView),
);
