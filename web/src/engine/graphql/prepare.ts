// Checking a GraphQL request as it is sent, the one use of the graphql library in sending. The
// library is fetched the first time a GraphQL request is sent, so that neither the window's start
// nor an HTTP request waits for it.
import type { Request } from "@/model/workspace";

/** The request as a POST with a JSON body of query, variables and operation name; rejects with the reason it cannot be sent. */
export async function prepareGraphqlRequest<R extends Request>(request: R): Promise<R> {
  if (!request.graphql) return request;
  const { prepareGraphqlRequest: prepare } = await import("./request");
  return prepare(request);
}
