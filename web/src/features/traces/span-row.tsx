// One row of the span tree: indentation and toggle, service and operation, the bar on the
// trace's time scale, and the duration.
import { ChevronDown, ChevronRight } from "lucide-react";
import type { CSSProperties } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { formatTraceDuration, spanSummary } from "./format";
import { barGeometry, type TimeScale } from "./waterfall-model";
import type { Span, SpanRow } from "./types";

export interface SpanRowViewProps {
  row: SpanRow;
  span: Span;
  color: string;
  scale: TimeScale;
  expanded: boolean;
  selected: boolean;
  current: boolean;
  matched: boolean;
  style: CSSProperties;
  onToggle(id: string): void;
  onSelect(id: string): void;
}

const GRID_LINES = [25, 50, 75];

export function SpanRowView({
  row,
  span,
  color,
  scale,
  expanded,
  selected,
  current,
  matched,
  style,
  onToggle,
  onSelect,
}: SpanRowViewProps) {
  const summary = spanSummary(span);
  const duration = formatTraceDuration(span.durationUs);
  const { left, width } = barGeometry(span, scale);
  const select = () => onSelect(span.id);
  return (
    <div
      role="treeitem"
      aria-level={row.depth + 1}
      aria-selected={selected}
      aria-expanded={row.hasChildren ? expanded : undefined}
      data-span-id={span.id}
      style={style}
      className={mergeClassNames(
        "ui-trace-grid ui-trace-row absolute left-0 top-0 w-full items-center border-b border-border-subtle text-ui-sm",
        current ? "bg-action-brand-surface" : selected ? "bg-yorl-highlight" : "hover:bg-yorl-elevated",
      )}
    >
      <div className="flex min-w-0 items-center gap-ui-1 px-ui-2">
        {Array.from({ length: Math.min(row.depth, 8) }, (_, index) => (
          <span key={index} aria-hidden="true" className="h-full w-ui-3 shrink-0 border-l border-border-subtle" />
        ))}
        {row.hasChildren ? (
          <button
            type="button"
            aria-label={`${expanded ? "Collapse" : "Expand"} ${span.operation}`}
            onClick={() => onToggle(span.id)}
            className="ui-focus-ring shrink-0 rounded-ui-sm text-content-tertiary hover:text-content-primary"
          >
            {expanded ? (
              <ChevronDown aria-hidden="true" className="size-ui-3" />
            ) : (
              <ChevronRight aria-hidden="true" className="size-ui-3" />
            )}
          </button>
        ) : (
          <span aria-hidden="true" className="size-ui-3 shrink-0" />
        )}
        <button
          type="button"
          title={summary}
          onClick={select}
          className="ui-focus-ring flex min-w-0 items-center gap-ui-1 truncate text-left"
        >
          <span aria-hidden="true" className={mergeClassNames("size-ui-2 shrink-0 rounded-full", color)} />
          <span className="shrink-0 text-content-secondary">{span.service}</span>
          <span className={mergeClassNames("truncate", matched ? "text-action-brand" : "text-content-primary")}>
            {span.operation}
          </span>
        </button>
      </div>
      <button
        type="button"
        aria-label={`${span.operation}: ${duration}`}
        title={summary}
        onClick={select}
        className="ui-focus-ring group relative h-full min-w-0"
      >
        {GRID_LINES.map((at) => (
          <span
            key={at}
            aria-hidden="true"
            className="absolute inset-y-0 border-l border-border-subtle"
            style={{ left: `${at}%` }}
          />
        ))}
        <span
          aria-hidden="true"
          className={mergeClassNames(
            "ui-trace-bar absolute top-1/2 -translate-y-1/2 rounded-ui-sm",
            span.status === "error" ? "bg-accent-red" : color,
          )}
          style={{ left: `${left}%`, width: `${width}%` }}
        />
        <span className="pointer-events-none absolute left-ui-1 top-0 z-10 hidden whitespace-nowrap rounded-ui-sm bg-yorl-surface px-ui-1 text-ui-2xs text-content-primary group-hover:block group-focus:block">
          {summary}
        </span>
      </button>
      <button
        type="button"
        aria-label={`Inspect ${span.operation}`}
        onClick={select}
        className="ui-focus-ring px-ui-2 text-right font-code text-ui-xs text-content-secondary"
      >
        {formatTraceDuration(span.durationUs)}
      </button>
    </div>
  );
}
