// Fetching a connection's schema by introspection: the connection's editor keeps a request
// record made from its endpoint, auth and introspection headers, and introspection is sent as
// any GraphQL request is, through the workspace's headers, the auth binding, the cookie jar and
// the transport wrapper.
import { getIntrospectionQuery } from "graphql";
import {
  type AuthContext,
  effectiveRequest,
  executeRequest,
  inlineStoredResponse,
  isContentBackedResponse,
  type ContentExchange,
  type ExecuteOptions,
  type InlineResponse,
  type RequestBodies,
  type TokenRunner,
  type WorkspaceCookieJar,
  type WorkspaceRequestConfig,
} from "@/engine";
import { SAMPLE_REQUEST } from "@/model/sample-request";
import type { HttpTransport, ResponseContentService } from "@/services";
import { cloneWithFiles, type Request, type SchemaDocument } from "@/model/workspace";

export const INTROSPECTION_OPERATION = "IntrospectionQuery";

/** The record the auth editor and the token runner work on. */
export function introspectionRequestOf(connection: Pick<SchemaDocument, "endpoint" | "auth" | "introspectionHeaders">) {
  return {
    ...cloneWithFiles(SAMPLE_REQUEST),
    method: "POST",
    url: connection.endpoint,
    auth: connection.auth,
    headers: connection.introspectionHeaders,
    graphql: { query: "", variables: "", operationName: "" },
  } satisfies Request;
}

/** What a change of the introspection request writes back into the connection. */
export function connectionPatchOf(request: Request): Partial<SchemaDocument> {
  return {
    endpoint: request.url,
    auth: request.auth,
    introspectionHeaders: request.headers,
    updatedAt: new Date().toISOString(),
  };
}

export interface IntrospectionServices {
  transport: HttpTransport;
  content: ResponseContentService;
  requestBodies?: RequestBodies;
  cookieJar?: WorkspaceCookieJar;
  tokenRunner?: TokenRunner;
}

export function introspectionFailure(status: number, statusText: string): string {
  return `Introspection failed: HTTP ${status} ${statusText}`;
}

/**
 * The largest introspection answer read into the page: it is read whole, parsed as one JSON
 * tree and copied into the schema worker, so it is held to the size up to which response
 * bodies are parsed whole elsewhere.
 */
export const INTROSPECTION_MAX_BYTES = 33_554_432;
export const INTROSPECTION_TOO_LARGE = "The introspection answer exceeds the 32 MiB safety limit.";
export const INTROSPECTION_HTML =
  "The schema endpoint did not answer JSON but an HTML page. Check that the endpoint is the address of the GraphQL API, not of a web page.";
export const INTROSPECTION_NOT_JSON =
  "The schema endpoint did not answer JSON. Check that the endpoint is the address of the GraphQL API.";

/** The answer's text when it can be an introspection result: a JSON object, not a page or any other text. */
function introspectionText(text: string): string {
  const start = text.trimStart();
  if (start.startsWith("{")) return text;
  throw new Error(start.startsWith("<") ? INTROSPECTION_HTML : INTROSPECTION_NOT_JSON);
}

/** Sends the standard introspection query and answers the response text, which holds a JSON object. */
export async function fetchIntrospection(
  request: Request,
  config: WorkspaceRequestConfig,
  context: AuthContext,
  services: IntrospectionServices,
  signal: AbortSignal,
): Promise<string> {
  const query = { query: getIntrospectionQuery(), variables: "", operationName: INTROSPECTION_OPERATION };
  const effective = effectiveRequest({ ...request, graphql: query }, "graphql", config);
  const options: ExecuteOptions = { signal };
  const result = await executeRequest(
    effective,
    context,
    services.cookieJar,
    services.tokenRunner,
    services.transport,
    services.content,
    options,
    services.requestBodies,
  );
  if (!isContentBackedResponse(result)) {
    // A small stored body arrives read into the page; its stored copy is not shown anywhere.
    const inline = result as InlineResponse;
    if (inline.sourceExchange) await services.content.release(inline.sourceExchange.content).catch(() => undefined);
    if (inline.status < 200 || inline.status > 299)
      throw new Error(introspectionFailure(inline.status, inline.statusText));
    return introspectionText(inline.text);
  }
  const exchange = result as ContentExchange;
  try {
    const { status, statusText } = exchange.response;
    if (status < 200 || status > 299) throw new Error(introspectionFailure(status, statusText));
    if (exchange.content.byteLength > INTROSPECTION_MAX_BYTES) throw new Error(INTROSPECTION_TOO_LARGE);
    return introspectionText((await inlineStoredResponse(exchange, services.content, signal)).text);
  } finally {
    await services.content.release(exchange.content).catch(() => undefined);
  }
}
