import { buildSchema, getIntrospectionQuery, graphqlSync, printSchema } from "graphql";
import { normalizeGraphqlSchema, parseGraphqlSchema } from "./schema";

const SDL = `
# a comment that goes
"""The root"""
type Query {
  b: String
  a(limit: Int = 3):   [Item!]
}

type Item { id: ID! }
`;

describe("GraphQL schemas", () => {
  it("re-prints SDL in its written order, without comments, keeping descriptions", () => {
    expect(normalizeGraphqlSchema(SDL)).toBe(
      '"""The root"""\ntype Query {\n  b: String\n  a(limit: Int = 3): [Item!]\n}\n\ntype Item {\n  id: ID!\n}',
    );
  });

  it("prints an introspection result, with or without its data envelope, as the standard SDL", () => {
    const introspection = graphqlSync({ schema: buildSchema(SDL), source: getIntrospectionQuery() });
    const printed = normalizeGraphqlSchema(JSON.stringify(introspection));
    expect(printed).toBe(printSchema(buildSchema(SDL)));
    expect(printed).toContain('"""The root"""\ntype Query');
    expect(printed).not.toContain("scalar String");
    expect(normalizeGraphqlSchema(`  ${JSON.stringify(introspection.data)}`)).toBe(printed);
  });

  it.each([
    [
      "an introspection result with errors",
      JSON.stringify({ errors: [{ message: "one" }, { message: "two" }] }),
      "one\ntwo",
    ],
    ["JSON that does not parse", "{ nope", /JSON/],
    ["SDL that does not parse", "type {", /Syntax Error/],
    ["a schema without a query type", "type Item { id: ID }", "Query root type must be provided."],
  ])("refuses %s", (_name, text, message) => {
    expect(() => parseGraphqlSchema(text)).toThrow(message);
  });
});
