// The scrolling of the sidebar's rows: which are drawn (those in view, and the one that last held
// the focus), where each stands, and the keys that step through them, drawn or not.
import {
  defaultRangeExtractor,
  observeElementRect,
  useVirtualizer,
  type Range,
  type VirtualItem,
} from "@tanstack/react-virtual";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { RowPlace } from "./folder-node";
import { rowRem, type Drawn, type SidebarRow } from "./sidebar-rows";

/** Pixels per rem, which the row heights are given in. */
function remPixels(): number {
  return Number.parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
}

/** The rows a tall window shows, drawn while the list box has no height of its own. */
const UNMEASURED_ROWS = 30;

const STEPS: Record<string, (from: number, count: number) => number> = {
  ArrowDown: (from) => from + 1,
  ArrowUp: (from) => from - 1,
  Home: () => 0,
  End: (_, count) => count - 1,
};

/**
 * `shape` is the same object for as long as the rows keep their keys and kinds: the heights and
 * keys the virtual list measures every row by are then kept, rather than measured again for every
 * row of a large project whenever one document changes.
 */
export function useRowList(rows: readonly SidebarRow[], shape: object, query: string) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  // The row that last held the focus stays drawn wherever the list scrolls, so that its focus,
  // its open menu or its question are not lost with it.
  const [kept, setKept] = useState<string | null>(null);
  const [focusing, setFocusing] = useState<string | null>(null);
  const keptIndex = useMemo(() => (kept === null ? -1 : rows.findIndex((r) => r.key === kept)), [rows, kept]);
  const [rem] = useState(remPixels);
  const unmeasured = rem * rowRem(undefined) * UNMEASURED_ROWS;

  const current = useRef(rows);
  current.current = rows;
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the rows are read through `current`; `shape` says when their keys and kinds change
  const estimateSize = useCallback((index: number) => rem * rowRem(current.current[index]), [rem, shape]);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- as above
  const getItemKey = useCallback((index: number) => current.current[index]?.key ?? index, [shape]);

  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (keptIndex >= 0 && !indexes.includes(keptIndex)) {
        indexes.push(keptIndex);
        indexes.sort((a, b) => a - b);
      }
      return indexes;
    },
    [keptIndex],
  );
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize,
    getItemKey,
    rangeExtractor,
    overscan: 12,
    initialRect: { width: 0, height: unmeasured },
    // A list box that is not laid out (hidden, or read before layout) draws as many rows as a tall
    // window shows rather than none.
    observeElementRect: (instance, report) =>
      observeElementRect(instance, (rect) => report(rect.height > 0 ? rect : { ...rect, height: unmeasured })),
  });

  // A new search shows its matches from the top.
  useEffect(() => {
    scrollRef.current?.scrollTo?.({ top: 0 });
  }, [query]);

  // Keyboard navigation moves the focus to a row that may only now be drawn (it has already been
  // scrolled to, so its focus does not scroll again).
  const steering = useRef(false);
  useEffect(() => {
    if (focusing === null) return;
    const at = rows.findIndex((r) => r.key === focusing);
    const target = listRef.current?.querySelector<HTMLElement>(`[data-index="${at}"] [data-tree-row]`);
    if (at >= 0 && !target) return;
    steering.current = true;
    target?.focus();
    steering.current = false;
    setFocusing(null);
  }, [focusing, rows]);

  // Up and Down step through the rows, Home and End go to the first and the last, drawn or not.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const step = STEPS[event.key];
    const target = event.target;
    if (!step || !(target instanceof HTMLElement) || !target.hasAttribute("data-tree-row")) return;
    const from = Number(target.closest<HTMLElement>("[data-index]")?.dataset.index);
    if (!Number.isInteger(from)) return;
    event.preventDefault();
    const to = step(from, rows.length);
    const row = rows[to];
    if (!row) return;
    setKept(row.key);
    setFocusing(row.key);
    virtualizer.scrollToIndex(to, { align: "auto" });
  };

  const place = (item: VirtualItem): RowPlace => ({
    index: item.index,
    className: "absolute left-0 top-0 w-full",
    style: { height: item.size, transform: `translateY(${item.start}px)` },
    onFocus: (event) => {
      setKept(rows[item.index]?.key ?? null);
      // A row reached with Tab is brought wholly into view, with its neighbours drawn.
      if (!steering.current && event.target instanceof HTMLElement && event.target.hasAttribute("data-tree-row"))
        virtualizer.scrollToIndex(item.index, { align: "auto" });
    },
  });

  const drawn: Drawn[] = virtualizer.getVirtualItems().flatMap((item) => {
    const row = rows[item.index];
    return row ? [{ item, row }] : [];
  });

  return { scrollRef, listRef, height: virtualizer.getTotalSize(), drawn, place, onKeyDown };
}
