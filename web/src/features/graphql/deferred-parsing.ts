// Building the schema of the active request's connection, the graphql library's one use outside
// the GraphQL views. It fetches the library when it is first needed, and stands apart from the
// deferred views, so that reading a schema never depends on the views' modules.
import type { GraphQLSchema } from "graphql";

/** The schema built from SDL or introspection JSON; rejects with why the text is not a valid schema. */
export async function parseGraphqlSchema(text: string): Promise<GraphQLSchema> {
  const { parseGraphqlSchema: parse } = await import("./schema");
  return parse(text);
}
