// Loading a whole trace page by page, checking that every page belongs to the same trace.
import { abortError } from "@/services";
import type { TracePage, TraceQuery } from "./types";

/** The page service the trace view asks: one native lookup a call. */
export interface TracePageService {
  trace(query: unknown, signal: AbortSignal): Promise<unknown>;
}

/** The most spans one trace may hold, as the native lookup bounds it. */
export const MAX_TRACE_SPANS = 50_000;

const fail = (code: "invalid_cursor" | "limit_exceeded") => new Error(code);

function throwIfAborted(signal: AbortSignal) {
  if (signal.aborted) throw abortError("Cancelled");
}

/**
 * Every page of the trace merged into one: the first page's trace, timing and correlation with
 * the spans and rows of all pages. A page that does not continue the first ("invalid_cursor")
 * or a trace past the size bound ("limit_exceeded") fails with the code as its message.
 */
export async function loadAllTracePages(
  service: TracePageService,
  query: Omit<TraceQuery, "cursor">,
  signal: AbortSignal,
  progress: (loaded: number, total: number) => void,
): Promise<TracePage> {
  let merged: TracePage | null = null;
  const seenCursors = new Set<string>();
  const seenSpans = new Set<string>();
  let cursor: string | null = null;
  do {
    throwIfAborted(signal);
    const page = (await service.trace({ ...query, cursor }, signal)) as TracePage;
    throwIfAborted(signal);
    if (merged !== null && (page.traceId !== merged.traceId || page.total !== merged.total))
      throw fail("invalid_cursor");
    for (const span of page.spans) {
      if (seenSpans.has(span.id)) throw fail("invalid_cursor");
      seenSpans.add(span.id);
    }
    if (seenSpans.size > MAX_TRACE_SPANS || seenSpans.size > page.total) throw fail("limit_exceeded");
    if (merged === null) {
      merged = { ...page, spans: [...page.spans], rows: [...page.rows] };
    } else {
      merged.spans.push(...page.spans);
      merged.rows.push(...page.rows);
      merged.nextCursor = page.nextCursor;
    }
    progress(seenSpans.size, page.total);
    const next = page.nextCursor;
    if (next !== null && (page.spans.length === 0 || seenCursors.has(next))) throw fail("invalid_cursor");
    if (next !== null) seenCursors.add(next);
    cursor = next;
  } while (cursor !== null);
  if (merged.spans.length !== merged.total) throw fail("invalid_cursor");
  return { ...merged, nextCursor: null };
}
