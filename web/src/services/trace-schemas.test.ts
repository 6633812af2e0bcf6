import { INTEGRATION_SUMMARIES_SCHEMA, SPAN_SCHEMA, TRACE_PAGE_SCHEMA } from "./schemas";

const TRACE = "0123456789abcdef0123456789abcdef";

function span(id: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    parentSpanId: null,
    service: "api",
    operation: "GET /",
    startedAtUs: 1,
    durationUs: 2,
    status: "ok",
    attributes: {},
    ...extra,
  };
}

function page(extra: Record<string, unknown> = {}) {
  return {
    timing: { startedAtUs: 1, durationUs: 2 },
    protocolVersion: 2,
    traceId: TRACE,
    spans: [span("a"), span("b", { parentSpanId: "a" })],
    total: 2,
    nextCursor: null,
    cached: false,
    correlation: {
      injectedTraceId: TRACE,
      lookupReference: { id: TRACE, source: "request", format: "traceparent" },
      resolvedTraceId: TRACE,
    },
    rows: [
      { spanId: "a", depth: 0, hasChildren: true, matchesSearch: true },
      { spanId: "b", depth: 1, hasChildren: false, matchesSearch: true },
    ],
    ...extra,
  };
}

const NOT_FOUND = {
  protocolVersion: 2,
  traceId: null,
  spans: [],
  total: 0,
  nextCursor: null,
  cached: false,
  correlation: { injectedTraceId: null, lookupReference: null, resolvedTraceId: null },
  rows: [],
};

describe("trace page schema", () => {
  it("accepts a page as the native side writes it, and a page without a trace and without timing", () => {
    expect(TRACE_PAGE_SCHEMA.safeParse(page()).success).toBe(true);
    expect(TRACE_PAGE_SCHEMA.safeParse(NOT_FOUND).success).toBe(true);
  });

  it.each([
    ["timing written as null", page({ timing: null })],
    ["an extra key", page({ limit: 10 })],
    ["protocol version 1", page({ protocolVersion: 1 })],
    [
      "a trace id of 33 characters",
      {
        ...NOT_FOUND,
        traceId: "a".repeat(33),
        correlation: { ...NOT_FOUND.correlation, resolvedTraceId: "a".repeat(33) },
      },
    ],
    [
      "an injected id of 33 characters",
      page({ correlation: { ...page().correlation, injectedTraceId: "a".repeat(33) } }),
    ],
    [
      "a reference source of 65 characters",
      page({
        correlation: { ...page().correlation, lookupReference: { id: TRACE, source: "s".repeat(65), format: "f" } },
      }),
    ],
    [
      "a reference format of 129 characters",
      page({
        correlation: { ...page().correlation, lookupReference: { id: TRACE, source: "s", format: "f".repeat(129) } },
      }),
    ],
    [
      "a row span id of 65 characters",
      page({ rows: [{ spanId: "a".repeat(65), depth: 0, hasChildren: false, matchesSearch: true }] }),
    ],
    ["a depth of 50,000", page({ rows: [page().rows[0], { ...page().rows[1], depth: 50_000 }] })],
    ["a total over 50,000", page({ total: 50_001 })],
    ["a cursor of 101 characters", page({ nextCursor: "c".repeat(101) })],
  ])("refuses %s", (_label, value) => {
    expect(TRACE_PAGE_SCHEMA.safeParse(value).success).toBe(false);
  });

  it.each([
    ["a trace id other than the resolved one", page({ traceId: "f".repeat(32) })],
    ["fewer rows than spans", page({ rows: [page().rows[0]] })],
    ["a total below the rows", page({ total: 1 })],
    ["rows out of step with the spans", page({ rows: [page().rows[1], page().rows[0]] })],
    [
      "a repeated row span id",
      page({ spans: [span("a"), span("a")], rows: [page().rows[0], { ...page().rows[0], depth: 1 }] }),
    ],
  ])("refuses %s as inconsistent", (_label, value) => {
    const parsed = TRACE_PAGE_SCHEMA.safeParse(value);
    expect(parsed.success).toBe(false);
    expect(parsed.error?.issues.map((issue) => issue.message)).toContain("Inconsistent normalized trace page");
  });
});

describe("span schema", () => {
  it("takes scalar and list attributes written bare", () => {
    const attributes = { a: "true", b: true, c: 3, d: [], e: [1.5, "x", false] };
    expect(SPAN_SCHEMA.parse(span("s", { attributes })).attributes).toEqual(attributes);
  });

  it.each([
    ["an empty id", span("")],
    ["an id of 65 characters", span("a".repeat(65))],
    ["a missing parent key", (({ parentSpanId: _parent, ...rest }) => rest)(span("s"))],
    ["an empty parent id", span("s", { parentSpanId: "" })],
    ["a service of 257 characters", span("s", { service: "x".repeat(257) })],
    ["an unknown status", span("s", { status: "failed" })],
    ["a fractional start", span("s", { startedAtUs: 1.5 })],
    ["an attribute key of 129 characters", span("s", { attributes: { ["k".repeat(129)]: 1 } })],
    [
      "257 attributes",
      span("s", { attributes: Object.fromEntries(Array.from({ length: 257 }, (_, i) => [`k${i}`, i])) }),
    ],
    ["a string attribute of 4,097 characters", span("s", { attributes: { k: "x".repeat(4097) } })],
    ["a list of 129 values", span("s", { attributes: { k: Array.from({ length: 129 }, () => 1) } })],
    ["a nested list", span("s", { attributes: { k: [[1]] } })],
    ["a null attribute", span("s", { attributes: { k: null } })],
    ["an extra key", span("s", { kind: "server" })],
  ])("refuses %s", (_label, value) => {
    expect(SPAN_SCHEMA.safeParse(value).success).toBe(false);
  });
});

describe("integration summaries schema", () => {
  const summary = { id: "main", name: "Main", available: true, enabled: false, capabilities: ["traces"] };

  it("accepts the native order of keys and refuses what breaks a limit", () => {
    expect(INTEGRATION_SUMMARIES_SCHEMA.safeParse([summary]).success).toBe(true);
    for (const bad of [
      [{ ...summary, id: "i".repeat(129) }],
      [{ ...summary, capabilities: Array.from({ length: 17 }, () => "c") }],
      [{ ...summary, capabilities: ["c".repeat(65)] }],
      [{ ...summary, extra: 1 }],
      Array.from({ length: 129 }, () => summary),
    ]) {
      expect(INTEGRATION_SUMMARIES_SCHEMA.safeParse(bad).success).toBe(false);
    }
  });
});
