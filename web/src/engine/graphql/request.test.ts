import { createGraphqlDocument } from "@/model/workspace";
import { prepareGraphqlRequest } from "./request";

const graphqlRequest = (query: string, variables = "", operationName = "") => {
  const { request } = createGraphqlDocument();
  return { ...request, method: "GET", graphql: { query, variables, operationName } };
};

const TWO = "query A { a } mutation B { b }";

describe("prepareGraphqlRequest", () => {
  it.each([
    ["a blank query", "  \n", "", "", "Enter a GraphQL query or mutation."],
    [
      "two operations and no name",
      TWO,
      "",
      "",
      "Select an operation to send when the query contains multiple operations.",
    ],
    ["a name that is not there", TWO, "", "C", "The selected GraphQL operation was not found."],
    [
      "a named operation asked for in an anonymous one",
      "{ a }",
      "",
      "A",
      "The selected GraphQL operation was not found.",
    ],
    [
      "a lone subscription",
      "subscription S { s }",
      "",
      "",
      "Subscriptions require a streaming transport. Send a query or mutation over HTTP.",
    ],
    ["variables that are not JSON", "{ a }", "{a:1}", "", "GraphQL variables must be valid JSON."],
    ["variables that are an array", "{ a }", "[]", "", "GraphQL variables must be a JSON object."],
    ["variables that are a number", "{ a }", "3", "", "GraphQL variables must be a JSON object."],
    ["variables that are null", "{ a }", "null", "", "GraphQL variables must be a JSON object."],
    ["a syntax error", "query {", "", "", /Syntax Error/],
  ])("refuses %s", (_name, query, variables, operationName, message) => {
    expect(() => prepareGraphqlRequest(graphqlRequest(query, variables, operationName))).toThrow(message);
  });

  it.each([
    ["one operation, blank name, blank variables", "{ a }", " ", "", { query: "{ a }", variables: {} }],
    [
      "a padded name selects and is sent trimmed",
      TWO,
      '{"x":1}',
      "  B ",
      { query: TWO, variables: { x: 1 }, operationName: "B" },
    ],
  ])("sends %s", (_name, query, variables, operationName, payload) => {
    const prepared = prepareGraphqlRequest(graphqlRequest(query, variables, operationName));
    expect(prepared.method).toBe("POST");
    expect(prepared.body.type).toBe("json");
    expect(prepared.body.json).toBe(JSON.stringify(payload));
  });

  it("leaves a request without GraphQL alone and keeps the other body members", () => {
    const { graphql: _graphql, ...plain } = graphqlRequest("{ a }");
    expect(prepareGraphqlRequest(plain)).toBe(plain);
    const withText = graphqlRequest("{ a }");
    withText.body = { ...withText.body, text: "kept" };
    expect(prepareGraphqlRequest(withText).body.text).toBe("kept");
  });
});
