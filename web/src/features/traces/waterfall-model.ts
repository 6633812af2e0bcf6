// The span tree's rules, apart from its markup: service colours, find, which rows a collapsed
// subtree hides, and where a span's bar sits on the trace's time scale.
import type { Span, SpanRow } from "./types";

export const TRACE_SERVICE_COLORS = Object.freeze([
  "bg-accent-cyan",
  "bg-accent-orange",
  "bg-accent-violet",
  "bg-accent-emerald",
  "bg-accent-magenta",
  "bg-accent-blue",
  "bg-accent-slate",
]);

export function spanMapOf(spans: readonly Span[]): Map<string, Span> {
  return new Map(spans.map((span) => [span.id, span]));
}

/** Each service's colour, given by its place among the sorted service names. */
export function serviceColors(spans: readonly Span[]): Map<string, string> {
  const names = [...new Set(spans.map((span) => span.service))].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return new Map(names.map((name, index) => [name, TRACE_SERVICE_COLORS[index % TRACE_SERVICE_COLORS.length]!]));
}

export function colorOf(colors: ReadonlyMap<string, string>, service: string): string {
  return colors.get(service) ?? TRACE_SERVICE_COLORS[0]!;
}

function searchText(span: Span): string {
  return [span.service, span.operation, span.id, span.status, JSON.stringify(span.attributes)]
    .join(" ")
    .toLocaleLowerCase();
}

/** The ids of the rows whose span contains the query, in row order; none for an empty query. */
export function findMatches(rows: readonly SpanRow[], spans: ReadonlyMap<string, Span>, query: string): string[] {
  const needle = query.trim().toLocaleLowerCase();
  if (needle === "") return [];
  const matches: string[] = [];
  for (const row of rows) {
    const span = spans.get(row.spanId);
    if (span && searchText(span).includes(needle)) matches.push(row.spanId);
  }
  return matches;
}

/** The match at `index`, counted round the list. */
export function currentMatch(matches: readonly string[], index: number): string | undefined {
  if (matches.length === 0) return undefined;
  return matches[((index % matches.length) + matches.length) % matches.length];
}

/** The ancestors of a span, up to the first missing or repeated parent. */
export function ancestorsOf(spanId: string | undefined, spans: ReadonlyMap<string, Span>): Set<string> {
  const ancestors = new Set<string>();
  let parent = spanId === undefined ? null : (spans.get(spanId)?.parentSpanId ?? null);
  while (parent !== null && spans.has(parent) && !ancestors.has(parent) && parent !== spanId) {
    ancestors.add(parent);
    parent = spans.get(parent)!.parentSpanId;
  }
  return ancestors;
}

export function isExpanded(id: string, collapsed: ReadonlySet<string>, forcedOpen: ReadonlySet<string>): boolean {
  return !collapsed.has(id) || forcedOpen.has(id);
}

/** The rows left once every collapsed subtree (that the current match does not open) is hidden. */
export function visibleRows(
  rows: readonly SpanRow[],
  collapsed: ReadonlySet<string>,
  forcedOpen: ReadonlySet<string>,
): SpanRow[] {
  const shown: SpanRow[] = [];
  let cutOff: number | null = null;
  for (const row of rows) {
    if (cutOff !== null && row.depth > cutOff) continue;
    shown.push(row);
    cutOff = isExpanded(row.spanId, collapsed, forcedOpen) ? null : row.depth;
  }
  return shown;
}

export interface TimeScale {
  start: number;
  duration: number;
}

export function timeScale(spans: readonly Span[], startedAtUs?: number, durationUs?: number): TimeScale {
  let smallest = Infinity;
  let largestEnd = -Infinity;
  for (const span of spans) {
    smallest = Math.min(smallest, span.startedAtUs);
    largestEnd = Math.max(largestEnd, span.startedAtUs + span.durationUs);
  }
  const start = startedAtUs ?? (spans.length > 0 ? smallest : 0);
  const duration = durationUs ?? (spans.length > 0 ? largestEnd - start : 0);
  return { start, duration: Math.max(duration, 1) };
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

/** The bar's left edge and width, in percent of the scale. */
export function barGeometry(span: Span, scale: TimeScale): { left: number; width: number } {
  const left = clamp(((span.startedAtUs - scale.start) / scale.duration) * 100, 0, 100);
  const width = clamp((span.durationUs / scale.duration) * 100, 0, 100 - left);
  return { left, width };
}

export function toggled(collapsed: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(collapsed);
  if (!next.delete(id)) next.add(id);
  return next;
}
