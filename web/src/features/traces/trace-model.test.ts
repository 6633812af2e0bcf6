import { describe, expect, it } from "vitest";
import { formatTraceDuration, spanSummary } from "./format";
import { correlationLines, traceFigures } from "./statistics";
import { isValidTraceId, type Span, type TracePage } from "./types";

const span = (patch: Partial<Span>): Span => ({
  id: "a1",
  parentSpanId: null,
  service: "api",
  operation: "GET /users",
  startedAtUs: 1_000,
  durationUs: 1_500,
  status: "ok",
  attributes: {},
  ...patch,
});

describe("formatTraceDuration", () => {
  it.each([
    [0, "0 µs"],
    [12.0, "12 µs"],
    [12.34, "12.3 µs"],
    [999.96, "1000 µs"],
    [1_000, "1 ms"],
    [1_500, "1.5 ms"],
    [1_234.567, "1.23 ms"],
    [999_999, "1000 ms"],
    [1_000_000, "1 s"],
    [2_345_678, "2.35 s"],
  ])("writes %s µs as %s", (microseconds, text) => {
    expect(formatTraceDuration(microseconds)).toBe(text);
  });
});

describe("spanSummary", () => {
  it.each([
    [{}, "1.5 ms | api::GET /users"],
    [{ "http.route": "/users/:id" }, "1.5 ms | api::GET /users · /users/:id"],
    [{ "db.statement": "select 1", "http.route": "/users/:id" }, "1.5 ms | api::GET /users · select 1"],
    [{ "http.route": "GET /users" }, "1.5 ms | api::GET /users"],
    [{ "url.full": 42 }, "1.5 ms | api::GET /users"],
  ])("with attributes %j reads %s", (attributes, text) => {
    expect(spanSummary(span({ attributes }))).toBe(text);
  });
});

describe("trace ids", () => {
  it.each([
    ["0123456789ABCDEF", true],
    ["0123456789abcdef0123456789abcdef", true],
    ["0000000000000000", false],
    ["0123456789abcdef0123", false],
    ["0123456789abcdeg", false],
  ])("%s is valid: %s", (text, valid) => {
    expect(isValidTraceId(text)).toBe(valid);
  });
});

describe("statistics", () => {
  const page = (patch: Partial<TracePage>): TracePage => ({
    protocolVersion: 2,
    traceId: "0123456789abcdef",
    spans: [],
    total: 0,
    nextCursor: null,
    cached: false,
    correlation: { injectedTraceId: null, lookupReference: null, resolvedTraceId: "0123456789abcdef" },
    rows: [],
    ...patch,
  });

  it("falls back from the timing to the spans to the execution's start", () => {
    const spans = [
      span({ id: "a", startedAtUs: 5_000, durationUs: 10 }),
      span({ id: "b", service: "db", startedAtUs: 4_000, durationUs: 500 }),
    ];
    const rows = [
      { spanId: "a", depth: 0, hasChildren: true, matchesSearch: true },
      { spanId: "b", depth: 3, hasChildren: false, matchesSearch: true },
    ];
    expect(traceFigures(page({ spans, rows, total: 2 }), 7)).toEqual({
      startUs: 4_000,
      durationUs: 1_010,
      services: 2,
      depth: 4,
      total: 2,
    });
    expect(traceFigures(page({ spans, rows, total: 2, timing: { startedAtUs: 1, durationUs: 2 } }), 7)).toMatchObject({
      startUs: 1,
      durationUs: 2,
    });
    expect(traceFigures(page({}), 7)).toMatchObject({ startUs: 7_000, durationUs: 0, depth: 0, services: 0 });
  });

  it("names one agreeing trace id once and otherwise pairs each id with the labels that carry it", () => {
    const id = "0123456789abcdef";
    const other = "fedcba9876543210";
    const reference = { id, source: "response-header", format: "traceparent" };
    expect(correlationLines({ injectedTraceId: id, lookupReference: reference, resolvedTraceId: id })).toEqual({
      ids: [`Trace ID ${id}`],
      source: "Correlation: response-header · traceparent",
    });
    expect(correlationLines({ injectedTraceId: other, lookupReference: reference, resolvedTraceId: id })).toEqual({
      ids: [`Sent: ${other}`, `Lookup / Resolved: ${id}`],
      source: "Correlation: response-header · traceparent",
    });
    expect(correlationLines({ injectedTraceId: null, lookupReference: null, resolvedTraceId: null })).toBeNull();
  });
});
