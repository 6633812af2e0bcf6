import { buildSchema } from "graphql";
import { QueryAnalysisState } from "../analysis-protocol";
import { completeQuery, graphqlDiagnostics, hoverQuery, namedOperations } from "./query-analysis";

const schema = buildSchema(`
  type Query {
    "Look one user up."
    user(id: ID!): User
    users(first: Int): [User!]!
    node: Node
    byRole(role: Role): [User]
  }
  """A person with an account."""
  type User implements Node {
    id: ID!
    name: String
    role: Role
    friends: [User]
    legacyName: String @deprecated(reason: "Use name.")
  }
  interface Node { id: ID! }
  enum Role { ADMIN MEMBER }
`);

/** Completion at the "|" of the text. */
function complete(marked: string, explicit = false, withSchema = true) {
  const offset = marked.indexOf("|");
  const text = marked.replace("|", "");
  return completeQuery(withSchema ? schema : null, text, offset, explicit);
}

describe("namedOperations", () => {
  it("lists the named operations with their ranges, and none for a text that does not parse", () => {
    const text = "query A { user(id: 1) { id } }\n{ users { id } }\nmutation B { x }";
    expect(namedOperations(text)).toEqual([
      { name: "A", kind: "query", from: 0, to: 30 },
      { name: "B", kind: "mutation", from: 48, to: 64 },
    ]);
    expect(namedOperations("query A {")).toEqual([]);
  });
});

describe("graphqlDiagnostics", () => {
  it.each([
    ["a blank query has none", "  \n", true, []],
    [
      "without a schema, the syntax error without its prefix, at its place",
      "query {\n  user(",
      false,
      [{ message: "Expected Name, found <EOF>.", severity: "error", line: 2, column: 8 }],
    ],
    ["without a schema, an unknown field is no fault", "{ nothing }", false, []],
    [
      "with a schema, validation against it, 1-based",
      "{\n  user(id: 1) { nope }\n}",
      true,
      [
        {
          message: 'Cannot query field "nope" on type "User". Did you mean "name" or "role"?',
          severity: "error",
          line: 2,
          column: 17,
        },
      ],
    ],
  ])("%s", (_name, query, withSchema, expected) => {
    expect(graphqlDiagnostics(query, withSchema ? schema : null)).toEqual(expected);
  });

  it("reports a deprecated field as a warning", () => {
    const [warning] = graphqlDiagnostics("{ user(id: 1) { legacyName } }", schema);
    expect(warning).toMatchObject({ severity: "warning", line: 1, column: 17 });
  });
});

describe("completeQuery", () => {
  it("offers the operation skeletons only on request, at the start of the text", () => {
    expect(complete("|")).toBeNull();
    expect(complete("  |", true)?.options.map((o) => [o.label, o.insertText, o.detail])).toEqual([
      ["query", "query QueryName {\n  $1\n}", undefined],
      ["mutation", "mutation MutationName {\n  $1\n}", undefined],
      ["fragment", "fragment FragmentName on Type {\n  $1\n}", "reusable selection"],
    ]);
    expect(complete("subscription |", true, false)).toMatchObject({
      from: 13,
      options: [{ label: "SubscriptionName", insertText: "SubscriptionName {\n  $1\n}" }],
    });
    expect(complete("fragment Fr|", true, false)?.options.map((o) => o.label)).toEqual(["FragmentName on Type"]);
    // After more than the keyword there is nothing to skeleton, and no schema means no help.
    expect(complete("query A { |", true, false)).toBeNull();
  });

  it("completes while typing only after a brace, a parenthesis or a line break", () => {
    expect(complete("{ user(id: 1) { id |")).toBeNull();
    expect(complete("{ user(id: 1) {\n  |")?.options.length).toBeGreaterThan(0);
    expect(complete("{ us|")?.options.map((o) => o.label)).toEqual(["user", "users"]);
  });

  it("puts Fill all fields first, with blocks for object fields, when more than one field is free", () => {
    const result = complete("{\n  user(id: 1) {\n    |\n  }\n}");
    const [fill, ...rest] = result!.options;
    expect(fill).toMatchObject({
      label: "Fill all fields",
      detail: "4 available fields",
      insertText: "id\n    name\n    role\n    friends {\n      __typename\n    }",
    });
    // Deprecated and meta fields are not filled in, though they are still offered.
    expect(rest.map((o) => o.label)).toContain("__typename");
    // With a word typed there is no filling.
    expect(complete("{ user(id: 1) { na|")!.options.map((o) => o.label)).not.toContain("Fill all fields");
  });

  it("does not offer Fill all fields when only one field is available", () => {
    const single = buildSchema("type Query { only: String }");
    const result = completeQuery(single, "{ | }".replace("|", ""), 2, true);
    expect(result?.options.map((o) => o.label)).not.toContain("Fill all fields");
  });

  it("describes each suggestion: its type, detail, leafness, deprecation and documentation", () => {
    const options = complete("{ user(id: 1) {\n  |")!.options;
    const byLabel = Object.fromEntries(options.map((o) => [o.label, o]));
    expect(byLabel.name).toMatchObject({ type: "property", detail: "String", field: true, leafField: true });
    expect(byLabel.friends).toMatchObject({ type: "property", field: true, leafField: false });
    expect(byLabel.friends!.insertText).toContain("{");
    expect(complete("{ user(id: 1) { legacy|")!.options).toEqual([
      expect.objectContaining({ label: "legacyName", deprecated: true, info: "Use name." }),
    ]);
    const roots = complete("{\n  |")!.options;
    expect(roots.find((o) => o.label === "user")).toMatchObject({ info: "Look one user up.", leafField: false });
    const values = complete("{ byRole(role: |", true)!.options;
    expect(values.map((o) => [o.label, o.type])).toEqual([
      ["ADMIN", "constant"],
      ["MEMBER", "constant"],
    ]);
  });
});

describe("hoverQuery", () => {
  it("splits the signature from the documentation and names the type to open", () => {
    const text = "{ user(id: 1) { name } }";
    expect(hoverQuery(schema, text, 4)).toEqual({
      signature: "Query.user: User",
      documentation: "Look one user up.",
      typeName: "User",
    });
    expect(hoverQuery(schema, text, 0)).toBeNull();
  });
});

describe("the worker's query state", () => {
  it("answers against the schema it was last sent, and without one after null", () => {
    const state = new QueryAnalysisState();
    expect(state.receive({ kind: "query-schema", sdl: "type Query { hello: String, help: Int }" })).toBeNull();
    const reply = state.receive({ kind: "query-completion", requestId: 4, query: "{ he", offset: 4, explicit: false });
    expect(reply).toMatchObject({ kind: "query-analysis", requestId: 4 });
    const labels = (reply as { result: { options: { label: string }[] } }).result.options.map((o) => o.label);
    expect(labels).toEqual(expect.arrayContaining(["hello", "help"]));
    state.receive({ kind: "query-schema", sdl: null });
    expect(
      state.receive({ kind: "query-completion", requestId: 5, query: "{ he", offset: 4, explicit: false }),
    ).toEqual({ kind: "query-analysis", requestId: 5, result: null });
    expect(state.receive({ kind: "query-diagnostics", requestId: 6, query: "{" })).toMatchObject({
      result: [{ message: "Expected Name, found <EOF>." }],
    });
  });
});
