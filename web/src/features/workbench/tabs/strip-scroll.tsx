// The strip's sideways scrolling: which ends hide tabs, a button at each end, the wheel, and
// the selected tab kept in view.
import { ChevronLeft, ChevronRight } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject, type WheelEvent } from "react";
import { cssTimeMs } from "@/lib/style-values";
import { Button } from "@/ui";

/** How far a click on a scroll button moves the strip: most of what it shows, so a tab cut at the edge stays in sight. */
const SCROLL_STEP = 0.8;

/** What of the strip lies beyond each edge; both false when every tab fits. */
export interface StripOverflow {
  before: boolean;
  after: boolean;
}

function measureOverflow(list: HTMLElement): StripOverflow {
  const hidden = list.scrollWidth - list.clientWidth;
  if (hidden <= 1) return { before: false, after: false };
  return { before: list.scrollLeft > 1, after: list.scrollLeft < hidden - 1 };
}

interface ScrollButtonProps {
  side: "before" | "after";
  overflow: StripOverflow;
  onScroll(direction: -1 | 1): void;
}

/** Moves the strip towards one end; shown, disabled at its end, whenever the tabs do not all fit. */
export function ScrollButton({ side, overflow, onScroll }: ScrollButtonProps) {
  const label = side === "before" ? "Scroll tabs left" : "Scroll tabs right";
  const Icon = side === "before" ? ChevronLeft : ChevronRight;
  return (
    <Button
      type="button"
      variant="ghost"
      size="icon"
      aria-label={label}
      title={label}
      // Arrows, Home and End inside the strip already reach every tab; the buttons serve the pointer.
      tabIndex={-1}
      disabled={!overflow[side]}
      onClick={() => onScroll(side === "before" ? -1 : 1)}
      className="size-control-xs"
    >
      <Icon aria-hidden="true" className="size-ui-3-5" />
    </Button>
  );
}

/**
 * Keeps `overflow` measured as the strip's width or its tabs (`tabKey`) change, and scrolls the
 * selected tab into view whenever `selection`, a key of what is selected, changes. `scrolling`
 * holds while the strip moves and a little after, for the scroll bar to show only then.
 */
export function useStripScroll(listRef: RefObject<HTMLDivElement | null>, tabKey: string, selection: string) {
  const [overflow, setOverflow] = useState<StripOverflow>({ before: false, after: false });
  const overflowing = overflow.before || overflow.after;

  const remeasure = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const next = measureOverflow(list);
    setOverflow((current) => (current.before === next.before && current.after === next.after ? current : next));
  }, [listRef]);

  // The strip is measured again whenever its width or its tabs change. Its first measure is the
  // observer's first report, which comes once the frame is laid out: reading the strip's widths
  // before that would lay out the whole page ahead of its first paint.
  const mounted = useRef(false);
  useLayoutEffect(() => {
    const first = !mounted.current;
    mounted.current = true;
    if (first && typeof ResizeObserver !== "undefined") return;
    remeasure();
  }, [remeasure, tabKey]);
  useEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(remeasure);
    observer.observe(list);
    return () => observer.disconnect();
  }, [listRef, remeasure]);

  // The selected tab stays in view, also when the scroll buttons appear and narrow the strip.
  // While every tab fits there is nothing to bring in, and no layout is asked for.
  useEffect(() => {
    if (!overflowing) return;
    const selected = listRef.current?.querySelector<HTMLElement>("[role=tab][aria-selected=true]");
    const wrapper = selected?.parentElement;
    if (wrapper && typeof wrapper.scrollIntoView === "function") {
      wrapper.scrollIntoView({ block: "nearest", inline: "nearest" });
    }
  }, [listRef, selection, overflowing]);

  const scrollStrip = (direction: -1 | 1) => {
    const list = listRef.current;
    if (!list) return;
    const hidden = list.scrollWidth - list.clientWidth;
    list.scrollLeft = Math.max(0, Math.min(hidden, list.scrollLeft + direction * list.clientWidth * SCROLL_STEP));
    remeasure();
  };

  // A mouse wheel turns vertically; over a strip that only scrolls sideways it moves the strip.
  const onWheel = (event: WheelEvent<HTMLDivElement>) => {
    const list = listRef.current;
    if (!list || !overflowing || Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
    list.scrollLeft += event.deltaY;
  };

  const [scrolling, setScrolling] = useState(false);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (scrollTimer.current !== null) clearTimeout(scrollTimer.current);
    },
    [],
  );
  const onScroll = () => {
    remeasure();
    setScrolling(true);
    if (scrollTimer.current !== null) clearTimeout(scrollTimer.current);
    scrollTimer.current = setTimeout(
      () => {
        scrollTimer.current = null;
        setScrolling(false);
      },
      2 * cssTimeMs("--duration-layout", 350),
    );
  };

  return { overflow, scrollStrip, onWheel, scrolling, onScroll };
}
