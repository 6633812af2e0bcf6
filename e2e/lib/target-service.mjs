import { createServer } from "node:http";

/** A W3C traceparent header: version, trace id, parent span id, flags. */
export const TRACEPARENT = /^00-([0-9a-f]{32})-([0-9a-f]{16})-0[01]$/;

/**
 * The service a request goes to, on loopback: it records the Authorization and traceparent
 * headers of every request and tells each fake Jaeger given about the trace a request carried,
 * as an instrumented service reports its spans.
 */
export async function startTargetService({ path = "/orders", jaegers = [], body = "{}" } = {}) {
  const authorizations = [];
  const traceparents = [];
  const server = createServer((request, response) => {
    authorizations.push(request.headers.authorization ?? null);
    const header = request.headers.traceparent ?? null;
    traceparents.push(header);
    const id = TRACEPARENT.exec(header ?? "")?.[1];
    if (id !== undefined) for (const jaeger of jaegers) jaeger.know(id);
    request.resume();
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}${path}`,
    authorizations,
    traceparents,
    received: () => authorizations.length,
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
