// The figures of the statistics line and the trace-id line of a loaded trace.
import type { CorrelationProvenance, TracePage } from "./types";

export interface TraceFigures {
  startUs: number;
  durationUs: number;
  services: number;
  depth: number;
  total: number;
}

export function traceFigures(snapshot: TracePage, startedAtMs: number): TraceFigures {
  let smallest = Infinity;
  let largestEnd = -Infinity;
  for (const span of snapshot.spans) {
    smallest = Math.min(smallest, span.startedAtUs);
    largestEnd = Math.max(largestEnd, span.startedAtUs + span.durationUs);
  }
  const hasSpans = snapshot.spans.length > 0;
  const startUs = snapshot.timing?.startedAtUs ?? (hasSpans ? smallest : startedAtMs * 1_000);
  const durationUs = snapshot.timing?.durationUs ?? (hasSpans ? Math.max(largestEnd - smallest, 0) : 0);
  return {
    startUs,
    durationUs,
    services: new Set(snapshot.spans.map((span) => span.service)).size,
    depth: snapshot.rows.reduce((deepest, row) => Math.max(deepest, row.depth + 1), 0),
    total: snapshot.total,
  };
}

/**
 * The trace ids of the correlation: "Trace ID {id}" when the sent, looked-up and resolved ids
 * agree, else one "{labels}: {id}" entry per distinct id; then where the looked-up id came from.
 */
export function correlationLines(value: CorrelationProvenance): { ids: string[]; source?: string } | null {
  const pairs: Array<[string, string | null | undefined]> = [
    ["Sent", value.injectedTraceId],
    ["Lookup", value.lookupReference?.id],
    ["Resolved", value.resolvedTraceId],
  ];
  const distinct: string[] = [];
  for (const [, id] of pairs) if (id && !distinct.includes(id)) distinct.push(id);
  if (distinct.length === 0) return null;
  const ids =
    distinct.length === 1
      ? [`Trace ID ${distinct[0]}`]
      : distinct.map(
          (id) =>
            `${pairs
              .filter(([, candidate]) => candidate === id)
              .map(([label]) => label)
              .join(" / ")}: ${id}`,
        );
  const reference = value.lookupReference;
  return reference ? { ids, source: `Correlation: ${reference.source} · ${reference.format}` } : { ids };
}
