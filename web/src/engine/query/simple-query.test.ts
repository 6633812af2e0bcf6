import { describe, expect, it } from "vitest";
import {
  evaluateSimpleQuery,
  findKeyPath,
  jqPathOf,
  parseQuerySteps,
  querySuggestions,
  type QueryLanguage,
} from "./simple-query";

const BODY = {
  items: [
    { id: 1, name: "a", tags: ["x"] },
    { id: 2, name: "b", nested: { id: 3 } },
  ],
  id: 9,
  "odd key": { 'q"uote': true },
};

describe("client-side queries", () => {
  it.each<[string, QueryLanguage, unknown, unknown]>([
    [".items | length", "jq", { items: [1, 2, 3] }, 3],
    [".items | keys", "jq", { items: { b: 1, a: 2 } }, ["a", "b"]],
    [".items | keys", "jq", { items: [5, 6] }, [0, 1]],
    [".name | length", "jq", { name: "héllo" }, 5],
    ["$..id", "jsonpath", BODY, [9, 1, 2, 3]],
    ["$.items[*].name", "jsonpath", BODY, ["a", "b"]],
    ["$.items[1].nested.id", "jsonpath", BODY, 3],
    [".items[].id", "jq", BODY, [1, 2]],
    ['$["odd key"]["q\\"uote"]', "jsonpath", BODY, true],
    ["$['odd key']", "jsonpath", BODY, { 'q"uote': true }],
    [".", "jq", BODY, BODY],
    ["  $  ", "jsonpath", BODY, BODY],
    ["", "jq", BODY, BODY],
    [".items[0] | .tags | length", "jq", BODY, 1],
    ["$[0]", "jsonpath", ["first"], "first"],
  ])("%s (%s)", (expression, language, value, expected) => {
    expect(evaluateSimpleQuery(value, expression, language)).toEqual(expected);
  });

  it.each<[string, QueryLanguage, unknown, string]>([
    ["users[0]", "jsonpath", BODY, "JSONPath must start with $."],
    ["items", "jq", BODY, "jq selectors must start with a dot."],
    ["$.a[", "jsonpath", BODY, "Close the bracket in the query."],
    ['$.a["]"', "jsonpath", BODY, "Close the bracket in the query."],
    ["$.a[x]", "jsonpath", BODY, "Use an array index, wildcard, or quoted property in brackets."],
    ["$..", "jsonpath", BODY, "Add a property after recursive descent."],
    ["$.a]", "jsonpath", BODY, 'Unexpected "]" in the query.'],
    ["$ ,", "jsonpath", BODY, 'Unexpected "," in the query.'],
    ["$.missing", "jsonpath", BODY, "The query did not match any response value."],
    ["$.items[5]", "jsonpath", BODY, "The query did not match any response value."],
    [".id | length", "jq", BODY, "length requires a string, array, or object."],
    [".id | keys", "jq", BODY, "keys requires an array or object."],
  ])("%s (%s) is refused", (expression, language, value, message) => {
    expect(() => evaluateSimpleQuery(value, expression, language)).toThrow(message);
  });

  it("reads properties only from objects, never from arrays or inherited members", () => {
    expect(() => evaluateSimpleQuery([1, 2], "$.length", "jsonpath")).toThrow("did not match");
    expect(() => evaluateSimpleQuery({}, "$.constructor", "jsonpath")).toThrow("did not match");
  });

  it("keeps a jq first dot for the first step", () => {
    expect(parseQuerySteps(".a[0]", "jq")).toEqual([
      { type: "property", key: "a" },
      { type: "index", index: 0 },
    ]);
    expect(parseQuerySteps("$ .a [ * ]", "jsonpath")).toEqual([{ type: "property", key: "a" }, { type: "wildcard" }]);
  });
});

describe("querySuggestions", () => {
  it("lists jq paths depth first with length and keys", () => {
    expect(querySuggestions({ users: [{ name: "a", "e-mail": "x" }], "2x": 1 }, "jq")).toEqual([
      ".",
      ". | keys",
      ". | length",
      ".users",
      ".users | length",
      ".users[0]",
      ".users[0] | keys",
      ".users[0] | length",
      ".users[0].name",
      '.users[0]["e-mail"]',
      ".users[]",
      ".users[] | keys",
      ".users[] | length",
      ".users[].name",
      '.users[]["e-mail"]',
      '.["2x"]',
    ]);
  });

  it("lists JSONPath paths with [*] and no jq filters", () => {
    expect(querySuggestions({ users: [{ name: "a" }] }, "jsonpath")).toEqual([
      "$",
      "$.users",
      "$.users[0]",
      "$.users[0].name",
      "$.users[*]",
      "$.users[*].name",
    ]);
  });

  it("stops at 200 distinct suggestions and six levels", () => {
    const wide = Object.fromEntries(Array.from({ length: 500 }, (_, i) => [`k${i}`, i]));
    expect(querySuggestions(wide, "jsonpath")).toHaveLength(200);
    let deep: unknown = 1;
    for (let i = 0; i < 10; i += 1) deep = { d: deep };
    const paths = querySuggestions(deep, "jsonpath");
    expect(paths.at(-1)).toBe("$.d.d.d.d.d.d");
  });

  it("suggests only expressions the evaluator accepts", () => {
    for (const language of ["jq", "jsonpath"] as const) {
      for (const expression of querySuggestions(BODY, language)) {
        expect(() => evaluateSimpleQuery(BODY, expression, language), expression).not.toThrow();
      }
    }
  });
});

describe("findKeyPath", () => {
  it("finds the first member depth first, a node's own member before its descendants", () => {
    expect(findKeyPath({ items: [{ id: 5 }], id: 1 }, "id")).toEqual({ path: "$.id", value: 1 });
    expect(findKeyPath({ items: [{ id: 5 }], other: { id: 1 } }, "id")).toEqual({ path: "$.items[0].id", value: 5 });
    expect(findKeyPath({ "a b": { "c-d": 2 } }, "c-d")).toEqual({ path: '$["a b"]["c-d"]', value: 2 });
    expect(findKeyPath([1, 2], "id")).toBeUndefined();
  });

  it("gives jq paths that the evaluator reads back", () => {
    expect(jqPathOf("$.items[0].id")).toBe(".items[0].id");
    expect(jqPathOf("$")).toBe(".");
    expect(jqPathOf('$["a b"]')).toBe('.["a b"]');
    expect(evaluateSimpleQuery({ "a b": 3 }, jqPathOf('$["a b"]'), "jq")).toBe(3);
  });
});
