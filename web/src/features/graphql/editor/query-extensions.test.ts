import { nextSnippetField, type Completion } from "@codemirror/autocomplete";
import { EditorView } from "@codemirror/view";
import { buildSchema } from "graphql";
import { fillTextRangeRects } from "@/ui/testing/dom-gaps";
import { completeQuery } from "./query-analysis";
import { snippetTemplate, toCompletion } from "./query-extensions";

beforeAll(fillTextRangeRects);

const schema = buildSchema(`
  type Query { user(id: ID!): User, me: User }
  type User { id: ID!, name: String }
`);

describe("snippetTemplate", () => {
  it.each([
    ["a field with arguments and a selection", "user(id: $1)  {\n   $1\n}", "user(id: ${1})  {\n   ${2}\n}"],
    ["an operation skeleton", "query QueryName {\n  $1\n}", "query QueryName {\n  ${1}\n}"],
    ["variables of the query stay", "user(id: $id) {\n  $1\n}", "user(id: $id) {\n  ${1}\n}"],
    ["text without places", "name\n", "name\n"],
  ])("%s", (_name, text, expected) => {
    expect(snippetTemplate(text)).toBe(expected);
  });
});

describe("accepting a field with arguments", () => {
  it("fills the argument first and the selection set after Tab, each in its own place", () => {
    const doc = "{\n  \n}";
    const at = doc.indexOf("\n}");
    const option = completeQuery(schema, doc, at, false)!.options.find((candidate) => candidate.label === "user")!;
    const view = new EditorView({ doc, parent: document.body });
    const completion = toCompletion(option);
    (completion.apply as Exclude<Completion["apply"], string | undefined>)(view, completion, at, at);

    view.dispatch(view.state.replaceSelection("ABC"));
    expect(nextSnippetField(view)).toBe(true);
    view.dispatch(view.state.replaceSelection("name"));
    const text = view.state.doc.toString();
    expect(text).toMatch(/^\{\n {2}user\(id: ABC\) +\{\n +name\n {2}\}\n\}$/);
    expect(text.match(/ABC/g)).toHaveLength(1);
    view.destroy();
  });
});
