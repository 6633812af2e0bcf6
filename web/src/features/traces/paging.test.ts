import { describe, expect, it, vi } from "vitest";
import { CommandError } from "@/lib/errors";
import { traceFailureMessage } from "./messages";
import { loadAllTracePages, type TracePageService } from "./paging";
import type { Span, TracePage } from "./types";

const TRACE_ID = "4bf92f3577b34da6a3ce929d0e0e4736";
const QUERY = {
  workspaceId: "w1",
  integrationId: "j1",
  documentId: "d1",
  startedAtMs: 1_700_000_000_000,
  manualTraceId: null,
  search: "",
};

function spanNumber(index: number): Span {
  return {
    id: `s${index}`,
    parentSpanId: index === 0 ? null : "s0",
    service: "api",
    operation: `op ${index}`,
    startedAtUs: 1_000 + index,
    durationUs: 10,
    status: "ok",
    attributes: {},
  };
}

/** Pages of at most 500 spans out of `count`, each cursor naming where the next page starts. */
function pageAt(count: number, from: number, patch: Partial<TracePage> = {}): TracePage {
  const spans = Array.from({ length: Math.max(0, Math.min(500, count - from)) }, (_, i) => spanNumber(from + i));
  const next = from + spans.length;
  return {
    timing: { startedAtUs: 1_000, durationUs: 5_000 },
    protocolVersion: 2,
    traceId: TRACE_ID,
    spans,
    total: count,
    nextCursor: next < count ? `c${next}` : null,
    cached: false,
    correlation: { injectedTraceId: TRACE_ID, lookupReference: null, resolvedTraceId: TRACE_ID },
    rows: spans.map((s) => ({
      spanId: s.id,
      depth: s.parentSpanId ? 1 : 0,
      hasChildren: !s.parentSpanId,
      matchesSearch: true,
    })),
    ...patch,
  };
}

function serviceOf(
  answer: (cursor: string | null) => TracePage,
): TracePageService & { trace: ReturnType<typeof vi.fn> } {
  return { trace: vi.fn(async (query: { cursor: string | null }) => answer(query.cursor)) };
}

const cursorStart = (cursor: string | null) => (cursor === null ? 0 : Number(cursor.slice(1)));

describe("loadAllTracePages", () => {
  it("asks page after page until the last and merges 1,200 spans, reporting each page", async () => {
    const service = serviceOf((cursor) => pageAt(1_200, cursorStart(cursor)));
    const progress = vi.fn();
    const merged = await loadAllTracePages(service, QUERY, new AbortController().signal, progress);
    expect(service.trace.mock.calls.map(([query]) => query.cursor)).toEqual([null, "c500", "c1000"]);
    expect(service.trace.mock.calls[1]![0]).toMatchObject(QUERY);
    expect(progress.mock.calls).toEqual([
      [500, 1_200],
      [1_000, 1_200],
      [1_200, 1_200],
    ]);
    expect(merged.spans).toHaveLength(1_200);
    expect(merged.rows).toHaveLength(1_200);
    expect(merged.rows.map((row) => row.spanId)).toEqual(merged.spans.map((s) => s.id));
    expect(merged).toMatchObject({ traceId: TRACE_ID, total: 1_200, nextCursor: null, timing: { durationUs: 5_000 } });
  });

  it("passes a page without trace", async () => {
    const empty = pageAt(0, 0, {
      traceId: null,
      correlation: { injectedTraceId: null, lookupReference: null, resolvedTraceId: null },
    });
    delete empty.timing;
    const merged = await loadAllTracePages(
      serviceOf(() => empty),
      QUERY,
      new AbortController().signal,
      () => undefined,
    );
    expect(merged).toMatchObject({ traceId: null, spans: [], total: 0 });
  });

  const CHANGED = "The trace changed. Reload it to continue.";
  const TOO_LARGE = "This trace exceeds the supported size. Try a smaller trace or open it in your provider.";
  it.each<[string, (cursor: string | null) => TracePage, string]>([
    ["a second page of another total", (c) => pageAt(c === null ? 1_200 : 1_300, cursorStart(c)), CHANGED],
    [
      "a second page of another trace",
      (c) => pageAt(1_200, cursorStart(c), c ? { traceId: "ab".repeat(16) } : {}),
      CHANGED,
    ],
    ["a span delivered twice", (c) => pageAt(1_200, c === "c500" ? 499 : cursorStart(c)), CHANGED],
    ["a cursor seen before", (c) => ({ ...pageAt(1_200, cursorStart(c)), nextCursor: "c500" }), CHANGED],
    ["a cursor on a page without spans", () => ({ ...pageAt(1_200, 1_200), nextCursor: "c1" }), CHANGED],
    [
      "a last page short of the total",
      (c) => ({ ...pageAt(1_200, cursorStart(c)), nextCursor: c === "c500" ? null : "c500" }),
      CHANGED,
    ],
    ["more spans than the total", (c) => ({ ...pageAt(1_200, cursorStart(c)), total: 400 }), TOO_LARGE],
  ])("refuses %s", async (_case, answer, sentence) => {
    const failure = await loadAllTracePages(
      serviceOf(answer),
      QUERY,
      new AbortController().signal,
      () => undefined,
    ).catch((error: unknown) => error);
    expect(traceFailureMessage(failure)).toBe(sentence);
  });

  it("stops with an abort error when the signal fires during a page, asking no further page", async () => {
    const controller = new AbortController();
    const service = serviceOf((cursor) => {
      controller.abort();
      return pageAt(1_200, cursorStart(cursor));
    });
    await expect(loadAllTracePages(service, QUERY, controller.signal, () => undefined)).rejects.toMatchObject({
      name: "AbortError",
    });
    expect(service.trace).toHaveBeenCalledTimes(1);
  });
});

describe("traceFailureMessage", () => {
  const rejected = (text: string) => new CommandError(text, "observability_trace");
  it.each<[unknown, string]>([
    ["busy", "Too many trace lookups are running. Try again shortly."],
    ["cancelled", "The trace lookup failed."],
    [rejected("cancelled"), "The trace lookup failed."],
    [new Error("provider_failed"), "The trace provider could not complete this lookup."],
    [
      rejected("provider_failed: The trace provider answered HTTP 503: “index: not ready”."),
      "The trace provider answered HTTP 503: “index: not ready”.",
    ],
    [
      rejected("limit_exceeded"),
      "This trace exceeds the supported size. Try a smaller trace or open it in your provider.",
    ],
    // A sentence only counts after a code of the table.
    [rejected("toString: x"), "toString: x"],
    [rejected("unknown_code"), "The trace lookup failed."],
    [
      new Error("Integration authentication is unavailable. Open its settings to configure it."),
      "Integration authentication is unavailable. Open its settings to configure it.",
    ],
    [Object.assign(new Error("[schema]"), { name: "ZodError" }), "The trace lookup failed."],
    ["toString", "The trace lookup failed."],
  ])("shows %s as %s", (failure, sentence) => {
    expect(traceFailureMessage(failure)).toBe(sentence);
  });
});
