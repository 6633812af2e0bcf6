// The explorer's long lists (search hits, the type groups, a type's fields) draw only the rows
// in view: a large schema has thousands of each, and drawing them all held the page for seconds.
import { useVirtualizer, type VirtualItem, type Virtualizer } from "@tanstack/react-virtual";
import { useRef, useState, type CSSProperties, type RefObject } from "react";

/** A list row's height in pixels: the root font size times 1.5 rem. */
function rowHeight(): number {
  return (Number.parseFloat(getComputedStyle(document.documentElement).fontSize) || 16) * 1.5;
}

export interface VirtualRows {
  scrollRef: RefObject<HTMLDivElement | null>;
  virtualizer: Virtualizer<HTMLDivElement, Element>;
  /** One line's height in pixels, what a row of `lines` lines is estimated from. */
  line: number;
  /** The position of a drawn row in the list box, which is `relative` and `getTotalSize()` high. */
  place(item: VirtualItem): { className: string; style: CSSProperties };
}

export function useVirtualRows({
  count,
  key,
  lines = () => 1,
  measured = false,
}: {
  count: number;
  key?: (index: number) => string;
  /** How many lines a row is estimated to take before it is drawn. */
  lines?: (index: number) => number;
  /** Rows of varying height are measured once drawn; others take their estimate. */
  measured?: boolean;
}): VirtualRows {
  const scrollRef = useRef<HTMLDivElement>(null);
  const [line] = useState(rowHeight);
  const estimate = (index: number) => line * lines(index);
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scrollRef.current,
    estimateSize: estimate,
    ...(key ? { getItemKey: key } : {}),
    // A row that is not laid out (hidden, or measured before layout) keeps its estimate rather
    // than count as empty, which would bring every row after it into view.
    measureElement: (element) => {
      const height = element.getBoundingClientRect().height;
      return height > 0 ? height : estimate(Number(element.getAttribute("data-index")));
    },
    overscan: 12,
    initialRect: { width: 0, height: line * 20 },
  });
  return {
    scrollRef,
    virtualizer,
    line,
    place: (item) => ({
      className: "absolute top-0 left-0 w-full",
      style: measured
        ? { transform: `translateY(${item.start}px)` }
        : { height: item.size, transform: `translateY(${item.start}px)` },
    }),
  };
}
