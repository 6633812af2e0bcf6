// The statistics line above the span tree and the trace ids it was found by.
import { formatTraceDuration, formatTraceStart } from "./format";
import { correlationLines, traceFigures } from "./statistics";
import type { CorrelationProvenance, TracePage } from "./types";

export function TraceStatistic({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex flex-col">
      <span className="text-ui-2xs uppercase text-content-tertiary">{label}</span>
      <span className="font-code text-ui-sm text-content-primary">{value}</span>
    </div>
  );
}

export function TraceCorrelationSummary({ value }: { value: CorrelationProvenance }) {
  const lines = correlationLines(value);
  if (!lines) return null;
  return (
    <p className="flex flex-wrap gap-x-ui-3 font-code text-ui-xs text-content-secondary">
      {lines.ids.map((line) => (
        <span key={line}>{line}</span>
      ))}
      {lines.source !== undefined && <span className="text-content-tertiary">{lines.source}</span>}
    </p>
  );
}

export function TraceStatistics({ snapshot, startedAtMs }: { snapshot: TracePage; startedAtMs: number }) {
  const figures = traceFigures(snapshot, startedAtMs);
  return (
    <div className="flex flex-col gap-ui-1">
      <div role="group" aria-label="Trace statistics" className="flex flex-wrap gap-ui-4">
        <TraceStatistic label="Trace Start" value={formatTraceStart(figures.startUs)} />
        <TraceStatistic label="Duration" value={formatTraceDuration(figures.durationUs)} />
        <TraceStatistic label="Services" value={String(figures.services)} />
        <TraceStatistic label="Depth" value={String(figures.depth)} />
        <TraceStatistic label="Total Spans" value={String(figures.total)} />
      </div>
      <TraceCorrelationSummary value={snapshot.correlation} />
    </div>
  );
}
