// The check that turns a GraphQL request record into the HTTP POST it is sent as, just before
// compiling: one operation chosen, no subscription, variables that are a JSON object.
import { Kind, OperationTypeNode, parse, type OperationDefinitionNode } from "graphql";
import type { Request } from "@/model/workspace";
import { parseJson } from "@/lib/json";

export const GRAPHQL_QUERY_MISSING = "Enter a GraphQL query or mutation.";
export const GRAPHQL_OPERATION_AMBIGUOUS = "Select an operation to send when the query contains multiple operations.";
export const GRAPHQL_OPERATION_NOT_FOUND = "The selected GraphQL operation was not found.";
export const GRAPHQL_SUBSCRIPTION = "Subscriptions require a streaming transport. Send a query or mutation over HTTP.";
export const GRAPHQL_VARIABLES_INVALID = "GraphQL variables must be valid JSON.";
export const GRAPHQL_VARIABLES_NOT_OBJECT = "GraphQL variables must be a JSON object.";

function selectOperation(operations: readonly OperationDefinitionNode[], name: string): OperationDefinitionNode {
  const found =
    name !== ""
      ? operations.find((operation) => operation.name?.value === name)
      : operations.length === 1
        ? operations[0]
        : undefined;
  if (found) return found;
  throw new Error(operations.length > 1 && name === "" ? GRAPHQL_OPERATION_AMBIGUOUS : GRAPHQL_OPERATION_NOT_FOUND);
}

function parseVariables(text: string): Record<string, unknown> {
  if (text.trim() === "") return {};
  const parsed = parseJson(text);
  if (!parsed) throw new Error(GRAPHQL_VARIABLES_INVALID);
  const value = parsed.value;
  if (typeof value !== "object" || value === null || Array.isArray(value))
    throw new Error(GRAPHQL_VARIABLES_NOT_OBJECT);
  return value as Record<string, unknown>;
}

/** The request as a POST with a JSON body of query, variables and operation name; throws the reason it cannot be sent. */
export function prepareGraphqlRequest<R extends Request>(request: R): R {
  const graphql = request.graphql;
  if (!graphql) return request;
  const { query, variables, operationName } = graphql;
  if (query.trim() === "") throw new Error(GRAPHQL_QUERY_MISSING);
  const document = parse(query);
  const operations = document.definitions.filter(
    (definition): definition is OperationDefinitionNode => definition.kind === Kind.OPERATION_DEFINITION,
  );
  const name = operationName.trim();
  const operation = selectOperation(operations, name);
  if (operation.operation === OperationTypeNode.SUBSCRIPTION) throw new Error(GRAPHQL_SUBSCRIPTION);
  const payload: Record<string, unknown> = { query, variables: parseVariables(variables) };
  if (name !== "") payload.operationName = name;
  return { ...request, method: "POST", body: { ...request.body, type: "json", json: JSON.stringify(payload) } };
}
