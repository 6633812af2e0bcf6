import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { flushPendingEdits } from "@/lib/pending-edits";
import { EditorView } from "@codemirror/view";
import { buildSchema } from "graphql";
import { useState } from "react";
import { GraphqlQueryPanel, repairedOperationName, type GraphqlRequest } from "./graphql-query-panel";
import { SAMPLE_REQUEST } from "@/model/sample-request";
import { cloneWithFiles } from "@/model/workspace";
import { prepareGraphqlRequest } from "@/engine/graphql/request";
import { namedOperations } from "./query-analysis";

const schema = buildSchema(`
  type Query { user(id: ID!): User, users(filter: Filter, role: Role = MEMBER): [User] }
  input Filter { name: String, parent: Filter }
  enum Role { ADMIN MEMBER }
  type Mutation { rename(id: ID!, name: String!): User }
  type User { id: ID! name: String }
`);

const TWO =
  "query A {\n  user(id: 1) { id }\n}\n\nmutation B($id: ID!, $name: String!) {\n  rename(id: $id, name: $name) { id }\n}";

function Panel({
  initial,
  withSchema = true,
  onChange,
  onRun,
}: {
  initial: Partial<GraphqlRequest>;
  withSchema?: boolean;
  onChange?: (value: GraphqlRequest) => void;
  onRun?: (name: string) => void;
}) {
  const [value, setValue] = useState<GraphqlRequest>({ query: "", variables: "", operationName: "", ...initial });
  return (
    <>
      <GraphqlQueryPanel
        value={value}
        onChange={(next) => {
          setValue(next);
          onChange?.(next);
        }}
        schema={withSchema ? schema : null}
        {...(onRun ? { onRunOperation: onRun } : {})}
      />
      <output aria-label="stored">{JSON.stringify(value)}</output>
      <button type="button" onClick={() => setValue((v) => ({ ...v, query: "query A { user(id: 1) { id } }" }))}>
        keep only A
      </button>
    </>
  );
}

/** The request as the host holds it once whatever acts on it has had the held text written. */
const stored = () => {
  act(() => flushPendingEdits());
  return JSON.parse(screen.getByRole("status", { name: "stored" }).textContent ?? "{}") as GraphqlRequest;
};

describe("repairedOperationName", () => {
  it.each([
    ["a name still in the query stays", "query A { a } query B { b }", "B", "B"],
    ["with two others left it becomes the first, which is shown", "query A { a } query C { c }", "B", "A"],
    ["with one left it becomes that one", "query A { a }", "B", "A"],
    ["a blank name of one operation stays blank", "query A { a }", "", ""],
    ["a blank name of several becomes the first, which is shown", "query A { a } query C { c }", "", "A"],
    ["without named operations none is stored", "{ a }", "B", ""],
  ])("%s", (_name, query, stored, expected) => {
    expect(repairedOperationName(namedOperations(query), stored)).toBe(expected);
  });
});

describe("GraphqlQueryPanel", () => {
  it("puts a Send button above each of several operations, which selects and runs it", () => {
    const onRun = vi.fn();
    render(<Panel initial={{ query: TWO }} onRun={onRun} />);
    expect(screen.getByRole("button", { name: "Send query A" })).toHaveTextContent("▶ Send query A");
    fireEvent.click(screen.getByRole("button", { name: "Send mutation B" }));
    expect(onRun).toHaveBeenCalledWith("B");
    expect(stored().operationName).toBe("B");
    expect(screen.getByText(/Schema connected · Lines: 7/)).toBeInTheDocument();
  });

  it.each([
    ["two named operations and a blank name", TWO, "", "query · A"],
    ["two named operations and a name neither has", TWO, "C", "query · A"],
    ["one operation and a blank name", "query A($id: ID) { user(id: $id) { id } }", "", null],
  ])("opening a saved document of %s writes nothing into it", async (_name, query, operationName, shown) => {
    const onChange = vi.fn();
    render(<Panel initial={{ query, operationName, variables: "" }} onChange={onChange} />);
    const dock = screen.getByRole("region", { name: "GraphQL variables dock" });
    if (shown)
      expect(within(dock).getByRole("combobox", { name: "GraphQL variables operation" })).toHaveTextContent(shown);
    // Long enough for an effect or a held edit to have written, and everything held is written.
    await act(() => new Promise((resolve) => setTimeout(resolve, 400)));
    expect(stored()).toEqual({ query, operationName, variables: "" });
    expect(onChange).not.toHaveBeenCalled();
  });

  it("stores the operation it shows as selected once the query is edited, and sends it", async () => {
    render(<Panel initial={{ query: TWO, operationName: "" }} />);
    const view = EditorView.findFromDOM(screen.getByRole("textbox", { name: "GraphQL query" }))!;
    act(() => view.dispatch({ changes: { from: TWO.length, insert: "\n" }, userEvent: "input.type" }));
    await waitFor(() => expect(stored().operationName).toBe("A"));
    const sent = prepareGraphqlRequest({ ...cloneWithFiles(SAMPLE_REQUEST), graphql: stored() });
    expect(JSON.parse(sent.body.json)).toMatchObject({ operationName: "A" });
  });

  it.each([
    ["the typing pauses", (_editor: HTMLElement) => {}],
    ["something acts on the request", () => flushPendingEdits()],
    [
      "the editor is left",
      (editor: HTMLElement) => {
        fireEvent.blur(editor);
      },
    ],
  ])("holds the keys typed into the query and variables until %s, then writes every one", async (_when, after) => {
    const onChange = vi.fn();
    const query = "query B($id: ID!) { user(id: $id) { id } }";
    render(<Panel initial={{ query, variables: '{"id": ""}' }} onChange={onChange} />);
    fireEvent.click(screen.getByRole("button", { name: "JSON" }));
    const queryEditor = screen.getByRole("textbox", { name: "GraphQL query" });
    const variablesEditor = screen.getByRole("textbox", { name: "GraphQL variables" });
    const type = (editor: HTMLElement, at: number, text: string) => {
      const view = EditorView.findFromDOM(editor)!;
      for (const key of text) {
        const from = view.state.doc.length - at;
        act(() => view.dispatch({ changes: { from, insert: key }, userEvent: "input.type" }));
      }
    };
    type(queryEditor, 4, " name");
    type(variablesEditor, 2, "42");
    expect(onChange).not.toHaveBeenCalled();
    act(() => {
      after(variablesEditor);
      after(queryEditor);
    });
    await waitFor(() =>
      expect(onChange).toHaveBeenLastCalledWith({
        query: "query B($id: ID!) { user(id: $id) { id name } }",
        variables: '{"id": "42"}',
        operationName: "",
      }),
    );
  });

  it("rewrites the operation name when its operation is gone", async () => {
    render(<Panel initial={{ query: TWO, operationName: "B" }} />);
    fireEvent.click(screen.getByRole("button", { name: "keep only A" }));
    await waitFor(() => expect(stored().operationName).toBe("A"));
    expect(screen.queryByRole("button", { name: /^Send query/ })).toBeNull();
  });

  it("shows the diagnostics a second after the last change, for the text as it is", async () => {
    render(<Panel initial={{ query: "query {\n  user(" }} withSchema={false} />);
    expect(screen.getByText(/No schema · Lines: 2/)).toBeInTheDocument();
    const list = await screen.findByRole("list", { name: "GraphQL diagnostics" }, { timeout: 5000 });
    expect(within(list).getByRole("listitem")).toHaveTextContent("Expected Name, found <EOF>.2:8");
  });

  it.each([
    ["formats a query that parses", "query A{user(id:1){id}}", "query A {\n  user(id: 1) {\n    id\n  }\n}", null],
    ["says why it cannot format one that does not", "query {", "query {", "Syntax Error: Expected Name, found <EOF>."],
  ])("%s", (_name, query, formatted, alert) => {
    render(<Panel initial={{ query }} />);
    fireEvent.click(screen.getByRole("button", { name: "Format" }));
    expect(stored().query).toBe(formatted);
    if (alert) expect(screen.getByRole("alert")).toHaveTextContent(alert);
    else expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the variables dock", () => {
  it("is hidden without variables and with at most one named operation", () => {
    render(<Panel initial={{ query: "query A { user(id: 1) { id } }" }} />);
    expect(screen.queryByRole("region", { name: "GraphQL variables dock" })).toBeNull();
  });

  it("shows the operation picker for two operations even without variables", () => {
    render(<Panel initial={{ query: "query A { a } query B { b }" }} />);
    const dock = screen.getByRole("region", { name: "GraphQL variables dock" });
    expect(within(dock).getByRole("combobox", { name: "GraphQL variables operation" })).toHaveTextContent("query · A");
  });

  it("writes the form's fields into the variables JSON, and replaces text that is not JSON", () => {
    render(<Panel initial={{ query: TWO, operationName: "B", variables: "{ broken" }} />);
    const dock = screen.getByRole("region", { name: "GraphQL variables dock" });
    expect(within(dock).getByRole("alert")).not.toHaveTextContent("");
    const id = within(dock).getByRole("textbox", { name: "GraphQL variable id" });
    expect(id).toHaveValue("");
    fireEvent.change(id, { target: { value: "7" } });
    expect(stored().variables).toBe('{\n  "id": "7"\n}');
    fireEvent.change(within(dock).getByRole("textbox", { name: "GraphQL variable name" }), {
      target: { value: "{{newName}}" },
    });
    expect(JSON.parse(stored().variables)).toEqual({ id: "7", name: "{{newName}}" });
    fireEvent.change(within(dock).getByRole("textbox", { name: "GraphQL variable id" }), { target: { value: "" } });
    expect(JSON.parse(stored().variables)).toEqual({ name: "{{newName}}" });
  });

  it("nests an input object's fields once, and shows the repetition of a type as JSON text", () => {
    const query = "query U($filter: Filter, $role: Role = MEMBER) { users(filter: $filter, role: $role) { id } }";
    render(<Panel initial={{ query }} />);
    const dock = screen.getByRole("region", { name: "GraphQL variables dock" });
    const filter = within(dock).getByRole("region", { name: "GraphQL input filter" });
    expect(within(filter).getByRole("textbox", { name: "GraphQL variable filter.name" })).toHaveAttribute(
      "placeholder",
      "Value or {{variable}}",
    );
    expect(within(filter).getByRole("textbox", { name: "GraphQL variable filter.parent" })).toHaveAttribute(
      "placeholder",
      "JSON object",
    );
    expect(within(dock).getByRole("combobox", { name: "GraphQL variable role" })).toHaveTextContent("Default: MEMBER");
    fireEvent.change(within(filter).getByRole("textbox", { name: "GraphQL variable filter.name" }), {
      target: { value: "Ada" },
    });
    expect(JSON.parse(stored().variables)).toEqual({ filter: { name: "Ada" } });
  });
});
