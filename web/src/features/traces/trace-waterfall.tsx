// One loaded trace as a span tree on a common time scale: a virtualised list of the rows the
// native side ordered, collapsible subtrees, find that opens and centres its current match, and
// the inspector of the selected span. Its selection, collapsed set and scroll belong to one trace.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useMemo, useRef, useState } from "react";
import { useTabState } from "@/ui";
import { formatTraceDuration } from "./format";
import { SpanInspector } from "./span-inspector";
import { SpanRowView } from "./span-row";
import {
  ancestorsOf,
  colorOf,
  currentMatch,
  findMatches,
  isExpanded,
  serviceColors,
  spanMapOf,
  timeScale,
  toggled,
  visibleRows,
} from "./waterfall-model";
import type { Span, SpanRow } from "./types";

export interface TraceWaterfallProps {
  spans: readonly Span[];
  rows: readonly SpanRow[];
  stateKey?: string;
  startedAtUs?: number;
  durationUs?: number;
  findQuery: string;
  findMatchIndex: number;
  onFindMatchCount(count: number): void;
}

const NO_IDS: ReadonlySet<string> = new Set();
const TICKS = [0, 25, 50, 75, 100];

/** The row height in pixels: the root font size times the row-height token in rem. */
function rowHeight(): number {
  const root = document.documentElement;
  const style = getComputedStyle(root);
  const fontSize = Number.parseFloat(style.fontSize) || 16;
  const rem = Number.parseFloat(style.getPropertyValue("--trace-row-height")) || 2.75;
  return fontSize * rem;
}

export function TraceWaterfall({
  spans,
  rows,
  stateKey = "trace",
  startedAtUs,
  durationUs,
  findQuery,
  findMatchIndex,
  onFindMatchCount,
}: TraceWaterfallProps) {
  const [selected, setSelected] = useTabState<string | null>(`${stateKey}.selected`, null);
  const [collapsed, setCollapsed] = useTabState<ReadonlySet<string>>(`${stateKey}.collapsed`, NO_IDS);
  const [scroll, setScroll] = useTabState(`${stateKey}.scroll`, 0);
  const [initialScroll] = useState(scroll);
  const [height] = useState(rowHeight);
  const scrollRef = useRef<HTMLDivElement>(null);

  const spanMap = useMemo(() => spanMapOf(spans), [spans]);
  const colors = useMemo(() => serviceColors(spans), [spans]);
  const matches = useMemo(() => findMatches(rows, spanMap, findQuery), [rows, spanMap, findQuery]);
  const matchSet = useMemo(() => new Set(matches), [matches]);
  const current = currentMatch(matches, findMatchIndex);
  const forcedOpen = useMemo(() => ancestorsOf(current, spanMap), [current, spanMap]);
  const shown = useMemo(() => visibleRows(rows, collapsed, forcedOpen), [rows, collapsed, forcedOpen]);
  const scale = useMemo(() => timeScale(spans, startedAtUs, durationUs), [spans, startedAtUs, durationUs]);

  const reportCount = useRef(onFindMatchCount);
  reportCount.current = onFindMatchCount;
  useEffect(() => {
    reportCount.current(matches.length);
  }, [matches.length]);

  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => height,
    getItemKey: (index) => shown[index]!.spanId,
    overscan: 12,
    initialOffset: initialScroll,
    initialRect: { width: 0, height: height * 16 },
  });

  const currentIndex = current === undefined ? -1 : shown.findIndex((row) => row.spanId === current);
  useEffect(() => {
    if (currentIndex >= 0) virtualizer.scrollToIndex(currentIndex, { align: "center" });
    // Only a new current match scrolls; the list growing or shrinking around it does not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [current]);

  const selectedSpan = selected === null ? undefined : spanMap.get(selected);
  return (
    <div className="flex min-h-0 flex-1">
      <div className="ui-trace-table flex min-h-0 min-w-0 flex-1 flex-col">
        <div className="ui-trace-grid border-b border-border-subtle py-ui-1 text-ui-2xs text-content-tertiary">
          <span className="px-ui-2">Service &amp; operation</span>
          <span className="flex justify-between">
            {TICKS.map((at) => (
              <span key={at}>{formatTraceDuration((scale.duration * at) / 100)}</span>
            ))}
          </span>
          <span className="px-ui-2 text-right">Duration</span>
        </div>
        <div
          ref={scrollRef}
          role="tree"
          aria-label="Trace spans"
          onScroll={(event) => setScroll(event.currentTarget.scrollTop)}
          className="min-h-0 flex-1 overflow-auto"
        >
          <div role="none" className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
            {virtualizer.getVirtualItems().map((item) => {
              const row = shown[item.index]!;
              const span = spanMap.get(row.spanId);
              if (!span) return null;
              return (
                <SpanRowView
                  key={item.key}
                  row={row}
                  span={span}
                  color={colorOf(colors, span.service)}
                  scale={scale}
                  expanded={isExpanded(span.id, collapsed, forcedOpen)}
                  selected={selected === span.id}
                  current={current === span.id}
                  matched={matchSet.has(span.id)}
                  style={{ height: item.size, transform: `translateY(${item.start}px)` }}
                  onToggle={(id) => setCollapsed((previous) => toggled(previous, id))}
                  onSelect={setSelected}
                />
              );
            })}
          </div>
        </div>
        {rows.length === 0 && <p className="p-ui-4 text-ui-sm text-content-tertiary">No spans match this search.</p>}
      </div>
      {selectedSpan && <SpanInspector span={selectedSpan} scaleStart={scale.start} onClose={() => setSelected(null)} />}
    </div>
  );
}
