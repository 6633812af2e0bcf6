// The two uses of the graphql library outside the GraphQL views: checking a GraphQL request as it
// is sent, and building the schema of the active request's connection. Each fetches the library
// when it is first needed. They stand apart from the deferred views, which send requests
// themselves, so that sending never depends on the views' modules.
import type { GraphQLSchema } from "graphql";
import type { Request } from "@/model/workspace";

/** The request as a POST with a JSON body of query, variables and operation name; rejects with the reason it cannot be sent. */
export async function prepareGraphqlRequest<R extends Request>(request: R): Promise<R> {
  if (!request.graphql) return request;
  const { prepareGraphqlRequest: prepare } = await import("./request");
  return prepare(request);
}

/** The schema built from SDL or introspection JSON; rejects with why the text is not a valid schema. */
export async function parseGraphqlSchema(text: string): Promise<GraphQLSchema> {
  const { parseGraphqlSchema: parse } = await import("./schema");
  return parse(text);
}
