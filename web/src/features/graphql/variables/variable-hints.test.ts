import { buildSchema } from "graphql";
import { EditorState } from "@codemirror/state";
import { CompletionContext } from "@codemirror/autocomplete";
import { filtersSdl } from "../testing/generated-schemas";
import {
  coerceVariableInput,
  HINT_BUDGET,
  MAX_HINT_DEPTH,
  operationVariableDefinitions,
  operationVariableHints,
  parseVariablesJson,
  setVariableAt,
  sharedValue,
  type VariableHint,
} from "./variable-hints";
import { variablesJsonCompletion } from "./variables-json";

const schema = buildSchema(`
  type Query { users(filter: UserFilter, ids: [ID!], role: Role = MEMBER, first: Int, active: Boolean): [String] }
  input UserFilter {
    "Part of the name."
    name: String
    age: Int = 30
    parent: UserFilter
    tags: [Tag!]
  }
  input Tag { label: String! }
  enum Role { ADMIN MEMBER }
`);

const QUERY = `query Users($filter: UserFilter, $ids: [ID!], $role: Role = MEMBER, $first: Int!, $active: Boolean) {
  users(filter: $filter, ids: $ids, role: $role, first: $first, active: $active)
}
mutation Other($x: Unknown) { y }`;

const hints = operationVariableHints(operationVariableDefinitions(QUERY, "Users"), schema);
const hint = (name: string) => hints.find((candidate) => candidate.name === name)!;

describe("variable hints", () => {
  it("reads the selected operation's variables, else the only one's, none for a text that does not parse", () => {
    expect(operationVariableDefinitions(QUERY, "Users").map((d) => d.name)).toEqual([
      "filter",
      "ids",
      "role",
      "first",
      "active",
    ]);
    expect(operationVariableDefinitions(QUERY, "")).toEqual([]);
    expect(operationVariableDefinitions("query ($a: Int = 3) { a }", "").map((d) => [d.name, d.defaultValue])).toEqual([
      ["a", 3],
    ]);
    expect(operationVariableDefinitions("query {", "")).toEqual([]);
  });

  it("describes each variable's shape from the schema", () => {
    expect(hints.map((h) => [h.name, h.type, h.required, h.shape])).toEqual([
      ["filter", "UserFilter", false, "object"],
      ["ids", "[ID!]", false, "list"],
      ["role", "Role", false, "enum"],
      ["first", "Int!", true, "number"],
      ["active", "Boolean", false, "boolean"],
    ]);
    expect(hint("ids").item).toMatchObject({ name: "item", type: "ID!", required: true, shape: "string" });
    expect(hint("role")).toMatchObject({ enumValues: ["ADMIN", "MEMBER"], defaultValue: "MEMBER" });
    const fields = hint("filter").fields!;
    expect(fields.map((f) => [f.name, f.shape, f.defaultValue, f.description])).toEqual([
      ["name", "string", undefined, "Part of the name."],
      ["age", "number", 30, undefined],
      ["parent", "object", undefined, undefined],
      ["tags", "list", undefined, undefined],
    ]);
    expect(fields[3]!.item!.fields!.map((f) => f.name)).toEqual(["label"]);
  });

  it("stops at an input type that refers to itself, leaving the repetition without fields", () => {
    const parent = hint("filter").fields!.find((f) => f.name === "parent")!;
    expect(parent).toMatchObject({ shape: "object" });
    expect(parent.fields).toBeUndefined();
  });

  it("falls back to the written type as text where the schema does not know it", () => {
    const other = operationVariableHints(operationVariableDefinitions(QUERY, "Other"), schema);
    expect(other).toEqual([{ name: "x", type: "Unknown", required: false, shape: "string" }]);
    const unbound = operationVariableHints(operationVariableDefinitions("query ($n: [Int!]!) { a }", ""), null);
    expect(unbound).toEqual([{ name: "n", type: "[Int!]!", required: true, shape: "string" }]);
  });
});

describe("variable hints of generated filter inputs", () => {
  const size = (h: VariableHint): number =>
    1 + (h.fields ?? []).reduce((sum, field) => sum + size(field), 0) + (h.item ? size(h.item) : 0);
  const depth = (h: VariableHint): number =>
    h.fields ? 1 + Math.max(0, ...h.fields.map(depth)) : h.item ? depth(h.item) : 0;

  it.each([
    [30, 3],
    [40, 4],
  ])("%i tables of %i relations stay within the budget, their first levels whole", (tables, relations) => {
    const { sdl, query } = filtersSdl(tables, relations);
    const [where] = operationVariableHints(operationVariableDefinitions(query, "Rows"), buildSchema(sdl));
    expect(size(where!)).toBeLessThanOrEqual(HINT_BUDGET);
    expect(depth(where!)).toBeLessThanOrEqual(MAX_HINT_DEPTH);
    // Breadth first: the filter's own members and its relations' filters are all described.
    const members = where!.fields!;
    expect(members.map((member) => member.name)).toEqual([
      "id",
      "name",
      "and",
      "or",
      "not",
      ...Array.from({ length: relations }, (_, k) => `rel${k}`),
    ]);
    expect(members.find((member) => member.name === "name")!.fields!.map((field) => field.name)).toEqual([
      "eq",
      "in",
      "like",
    ]);
    for (const relation of members.filter((member) => member.name.startsWith("rel")))
      expect(relation.fields).toHaveLength(5 + relations);
    // The filter inside its own and/or/not is the repetition, typed as JSON.
    expect(members.find((member) => member.name === "not")!.fields).toBeUndefined();
  });
});

describe("coerceVariableInput", () => {
  const shaped = (shape: VariableHint["shape"]): VariableHint => ({ name: "v", type: "T", required: false, shape });
  it.each([
    ["number", "", undefined],
    ["number", "42", 42],
    ["number", "-1.5", -1.5],
    ["number", "abc", null],
    ["number", "  {{limit}} ", "{{limit}}"],
    ["boolean", "true", true],
    ["boolean", "false", false],
    ["boolean", "yes", false],
    ["object", '{"a": 1}', { a: 1 }],
    ["object", "{not json", "{not json"],
    ["list", "[1, 2]", [1, 2]],
    ["string", " text ", " text "],
    ["string", "{{a}} and {{b}}", "{{a}} and {{b}}"],
    ["enum", "ADMIN", "ADMIN"],
  ] as const)("%s field, text %j gives %j", (shape, text, expected) => {
    expect(coerceVariableInput(shaped(shape), text)).toEqual(expected);
  });

  it("writes a number field's text that is no number as null in the JSON", () => {
    const values = setVariableAt({}, ["first"], coerceVariableInput(hint("first"), "abc"));
    expect(JSON.stringify(values)).toBe('{"first":null}');
  });
});

describe("parseVariablesJson and setVariableAt", () => {
  it.each([
    ["", { values: {}, error: "" }],
    ['{"a": 1}', { values: { a: 1 }, error: "" }],
    ["[1]", { values: {}, error: "Variables must be a JSON object." }],
    ["null", { values: {}, error: "Variables must be a JSON object." }],
  ])("%j", (text, expected) => {
    expect(parseVariablesJson(text)).toEqual(expected);
  });

  it("gives the parser's message for text that is not JSON", () => {
    const { values, error } = parseVariablesJson("{ nope");
    expect(values).toEqual({});
    expect(error).not.toBe("");
    expect(error).not.toBe("Variables must be a JSON object.");
  });

  it("sets nested members, turns members on the way into objects, and removes for undefined", () => {
    const start = { filter: "x", keep: 1 };
    expect(setVariableAt(start, ["filter", "name"], "Ada")).toEqual({ filter: { name: "Ada" }, keep: 1 });
    expect(setVariableAt({ filter: { name: "Ada", age: 3 } }, ["filter", "age"], undefined)).toEqual({
      filter: { name: "Ada" },
    });
    expect(start).toEqual({ filter: "x", keep: 1 });
  });
});

describe("variablesJsonCompletion", () => {
  /** The labels offered at the "|" of the text. */
  function offered(marked: string, explicit = true) {
    const pos = marked.indexOf("|");
    const state = EditorState.create({ doc: marked.replace("|", "") });
    const result = variablesJsonCompletion(() => hints)(new CompletionContext(state, pos, explicit));
    return result ? result.options : null;
  }

  it("offers the variables as whole objects in an empty document, on request only", () => {
    expect(offered("|", false)).toBeNull();
    expect(offered("|")!.map((o) => [o.label, o.detail])).toEqual([
      ["filter", "UserFilter"],
      ["ids", "[ID!]"],
      ["role", "Role"],
      ["first", "Int!"],
      ["active", "Boolean"],
    ]);
  });

  it("offers the names not yet used, following the enclosing objects and lists", () => {
    expect(offered('{ "first": 1, |')!.map((o) => o.label)).toEqual(["filter", "ids", "role", "active"]);
    expect(offered('{ "filter": { "age": 3, "|')!.map((o) => o.label)).toEqual(["name", "parent", "tags"]);
    expect(offered('{ "filter": { "tags": [ { "|')!.map((o) => o.label)).toEqual(["label"]);
    // While typing, only once a quote is typed.
    expect(offered("{ fi|", false)).toBeNull();
    expect(offered('{ "fi|', false)!.map((o) => o.label)).toContain("filter");
  });

  it("offers values for the property before the cursor, its default first", () => {
    expect(offered('{ "role": |')!.map((o) => [o.label, o.detail])).toEqual([
      ['"MEMBER"', "default"],
      ['"ADMIN"', undefined],
      ['"MEMBER"', undefined],
    ]);
    expect(offered('{ "active": |')!.map((o) => o.label)).toEqual(["true", "false"]);
    expect(offered('{ "filter": { "age": |')!.map((o) => o.label)).toEqual(["30", "0"]);
    expect(offered('{ "ids": |')!.map((o) => o.label)).toEqual(["[]"]);
    expect(offered('{ "filter": |')!.map((o) => o.label)).toEqual(["{}"]);
    expect(offered('{ "filter": { "name": |')!.map((o) => o.label)).toEqual(['"value"']);
    expect(offered('{ "role": |', false)).toBeNull();
  });
});

describe("sharedValue", () => {
  const before = { where: { id: "1", tags: ["a", "b"] }, other: { deep: { x: 1 } } };
  it.each([
    [
      "an unchanged parse keeps every object",
      { where: { id: "1", tags: ["a", "b"] }, other: { deep: { x: 1 } } },
      ["where", "other"],
      true,
    ],
    [
      "a changed member keeps its siblings",
      { where: { id: "12", tags: ["a", "b"] }, other: { deep: { x: 1 } } },
      ["other"],
      false,
    ],
    [
      "a longer list is new",
      { where: { id: "1", tags: ["a", "b", "c"] }, other: { deep: { x: 1 } } },
      ["other"],
      false,
    ],
    [
      "a list that became an object is new",
      { where: { id: "1", tags: { 0: "a", 1: "b" } }, other: { deep: { x: 1 } } },
      ["other"],
      false,
    ],
    ["a member gone makes its holder new", { where: { id: "1" }, other: { deep: { x: 1 } } }, ["other"], false],
  ])("%s", (_name, next, kept, whole) => {
    const shared = sharedValue(before, next) as Record<string, unknown>;
    expect(shared).toEqual(next);
    expect(shared === before).toBe(whole);
    for (const key of ["where", "other"])
      expect(shared[key] === before[key as keyof typeof before]).toBe(kept.includes(key));
  });
});
