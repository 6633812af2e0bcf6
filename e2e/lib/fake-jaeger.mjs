// A Jaeger query service of our own on 127.0.0.1 for tests, on node:http alone: it answers
// the trace endpoint (GET /api/v3/traces/{id}) with OTLP JSON for exactly the trace id it was
// told to know, a 404 for any other, and records every request it is sent.
//
//   const jaeger = await startFakeJaeger();
//   jaeger.know(traceId);            // 1,200 spans in a tree over a few services
//   ... point an integration at jaeger.url ...
//   jaeger.requests                  // [{ method, path, query, headers }]
import { createServer } from "node:http";

/** The services the spans belong to, round the tree's levels. */
export const SERVICES = Object.freeze(["gateway", "checkout", "inventory", "payments"]);

/** The 16 lowercase hexadecimal digits of span number `index` (never all zeros). */
export const spanId = (index) => (index + 1).toString(16).padStart(16, "0");

/** The operation name of span number `index`: the root is "GET /checkout". */
export const operationOf = (index) => (index === 0 ? "GET /checkout" : `step-${index}`);

const stringAttribute = (key, value) => ({ key, value: { stringValue: value } });

/**
 * `count` spans of one trace as a tree: span i (i > 0) is a child of span floor((i - 1) / 4),
 * so the tree is a few levels deep; each span's service follows its depth. Span i starts
 * i tenths of a microsecond after the root and lasts less the deeper it lies, all inside the root.
 */
export function traceSpans(traceId, count) {
  const depthOf = [0];
  const spans = [];
  const rootStartNs = 1_700_000_000_000_000_000n;
  for (let i = 0; i < count; i += 1) {
    const parent = i === 0 ? null : Math.floor((i - 1) / 4);
    const depth = parent === null ? 0 : depthOf[parent] + 1;
    depthOf[i] = depth;
    const startNs = rootStartNs + BigInt(i) * 100n;
    const durationNs = BigInt(Math.max(5_000_000 - depth * 1_000_000, 100_000));
    spans.push({
      service: SERVICES[depth % SERVICES.length],
      span: {
        traceId,
        spanId: spanId(i),
        ...(parent === null ? {} : { parentSpanId: spanId(parent) }),
        name: operationOf(i),
        kind: 2,
        startTimeUnixNano: String(startNs),
        endTimeUnixNano: String(startNs + durationNs),
        attributes: [stringAttribute("span.index", String(i)), stringAttribute("http.route", `/step/${i}`)],
        status: {},
      },
    });
  }
  return spans;
}

/** The answer body for one trace: one resource a service, as the query service writes it. */
export function otlpBody(traceId, count) {
  const byService = new Map();
  for (const { service, span } of traceSpans(traceId, count)) {
    if (!byService.has(service)) byService.set(service, []);
    byService.get(service).push(span);
  }
  const resourceSpans = [...byService].map(([service, spans]) => ({
    resource: { attributes: [stringAttribute("service.name", service)] },
    scopeSpans: [{ scope: { name: "fake-jaeger" }, spans }],
  }));
  return JSON.stringify({ result: { resourceSpans } });
}

/** Starts the service on a free loopback port. */
export async function startFakeJaeger({ spans = 1200 } = {}) {
  const known = new Map(); // trace id -> answer body
  const requests = [];
  const server = createServer((request, response) => {
    const mark = request.url.indexOf("?");
    const path = mark < 0 ? request.url : request.url.slice(0, mark);
    requests.push({
      method: request.method,
      path,
      query: mark < 0 ? null : request.url.slice(mark + 1),
      headers: { ...request.headers },
    });
    request.resume();
    const match = /^\/api\/v3\/traces\/([^/]+)$/.exec(path);
    const body = request.method === "GET" && match ? known.get(decodeURIComponent(match[1]).toLowerCase()) : undefined;
    if (body === undefined) {
      response.writeHead(404, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ error: { httpCode: 404, message: "trace not found" } }));
      return;
    }
    response.writeHead(200, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    /** From now on the trace of that id is known, with the service's span count. */
    know(traceId) {
      known.set(traceId.toLowerCase(), otlpBody(traceId.toLowerCase(), spans));
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
