// The cost of one key in the GraphQL request's editors while the operation declares variables:
// the query editor and the variables JSON editor of the Query tab, drawn in a DOM of jsdom, each
// key dispatched as typed input and drawn at once (as the web view draws a key) with the panel's
// host keeping the request in its state as the composer does. Bundled and run by
// bench/graphql_schema.mjs, which makes the DOM before it loads this.
import { EditorView } from "@codemirror/view";
import { buildSchema, type GraphQLSchema } from "graphql";
import { useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { GraphqlQueryPanel, type GraphqlRequest } from "../web/src/features/graphql/editor/graphql-query-panel";
import { filtersSdl, wideSdl } from "../web/src/features/graphql/testing/generated-schemas";

export interface TypingResult {
  name: string;
  /** Median and slowest milliseconds a key took, of `keys` keys. */
  median: number;
  max: number;
  keys: number;
  types: number;
}

const KEYS = 40;
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function Host({ initial, schema }: { initial: GraphqlRequest; schema: GraphQLSchema }) {
  const [value, setValue] = useState(initial);
  return <GraphqlQueryPanel value={value} onChange={setValue} schema={schema} />;
}

function editorOf(container: HTMLElement, label: string): EditorView {
  const content = container.querySelector(`[aria-label="${label}"]`);
  const view = content && EditorView.findFromDOM(content as HTMLElement);
  if (!view) throw new Error(`no editor labelled ${label}`);
  return view;
}

/** Types KEYS characters at `at` (an offset from the end of the text) and answers each key's milliseconds. */
function typeInto(view: EditorView, fromEnd: number): number[] {
  const times: number[] = [];
  for (let key = 0; key < KEYS; key++) {
    const at = view.state.doc.length - fromEnd;
    const start = performance.now();
    flushSync(() =>
      view.dispatch({ changes: { from: at, insert: "a" }, selection: { anchor: at + 1 }, userEvent: "input.type" }),
    );
    times.push(performance.now() - start);
  }
  return times;
}

async function typingCase(
  name: string,
  sdl: string,
  request: GraphqlRequest,
  editor: "query" | "variables",
): Promise<TypingResult> {
  const schema = buildSchema(sdl);
  const container = document.body.appendChild(document.createElement("div"));
  const root = createRoot(container);
  flushSync(() => root.render(<Host initial={request} schema={schema} />));
  await pause(50);
  if (editor === "variables") {
    const json = [...container.querySelectorAll("button")].find((button) => button.textContent === "JSON");
    flushSync(() => json!.click());
    await pause(50);
  }
  const view = editorOf(container, editor === "query" ? "GraphQL query" : "GraphQL variables");
  // The query's keys go into a field name of the selection, the variables' into a string value:
  // neither changes the operation's variable definitions.
  const times = typeInto(view, editor === "query" ? 3 : 5);
  await pause(400);
  flushSync(() => root.unmount());
  container.remove();
  return {
    name,
    median: median(times),
    max: Math.max(...times),
    keys: times.length,
    types: Object.keys(schema.getTypeMap()).filter((type) => !type.startsWith("__")).length,
  };
}

export async function runTypingCases(): Promise<TypingResult[]> {
  const filters = filtersSdl(40, 4);
  const small = filtersSdl(6, 2);
  const wide = `${wideSdl(1500, 12)}\n\ninput Where { id: ID, name: String }\nextend type Query { find(where: Where): String }`;
  const wideQuery = "query Rows($where: Where, $first: Int) {\n  find(where: $where)\n  record1 { id0 na }\n}";
  const variables = '{\n  "where": { "id": "a" }\n}';
  const cases: Array<[string, string, GraphqlRequest]> = [
    [
      `query editor, filters 6 x 2`,
      small.sdl,
      { query: `${small.query.slice(0, -2)} na\n}`, variables, operationName: "" },
    ],
    [
      `query editor, filters 40 x 4`,
      filters.sdl,
      { query: `${filters.query.slice(0, -2)} na\n}`, variables, operationName: "" },
    ],
    [`query editor, 1,500 types`, wide, { query: wideQuery, variables, operationName: "" }],
  ];
  // A first pass lets the engine compile what a key runs; the second is measured.
  await typingCase(...cases[1]!, "query");
  const results: TypingResult[] = [];
  for (const [name, sdl, request] of cases) results.push(await typingCase(name, sdl, request, "query"));
  for (const [name, sdl, request] of cases)
    results.push(await typingCase(name.replace("query editor", "variables editor"), sdl, request, "variables"));
  return results;
}
