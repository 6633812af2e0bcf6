// Reordering the document tabs by dragging: the pointer picks a tab up past a small threshold,
// the others make room as it passes them, and after the drop (or a keyboard reorder) each tab
// glides from where it stood to its new place.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent, type RefObject } from "react";
import { cssLengthPx, cssTimeMs } from "@/lib/style-values";
import { moveTabDrag, startTabDrag, tabButtonId, type TabBox, type TabDrag } from "./tab-order";

const prefersReducedMotion = () =>
  typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

/** The strip's tab wrappers in order, each with the document id it carries. */
function tabWrappers(list: HTMLElement | null) {
  return [...(list?.querySelectorAll<HTMLElement>(":scope > [data-document-id]") ?? [])].map((element) => ({
    id: element.dataset.documentId ?? "",
    element,
  }));
}

export interface TabDragOptions {
  listRef: RefObject<HTMLDivElement | null>;
  /** Drag and settle state belong to one workspace's tabs. */
  workspaceId: string;
  /** The open documents' order; a change to it is a reorder to animate. */
  openDocumentIds: readonly string[];
  onPin(id: string): void;
  onReorder(movedId: string, targetId: string): void;
}

export function useTabDrag({ listRef, workspaceId, openDocumentIds, onPin, onReorder }: TabDragOptions) {
  const [drag, setDrag] = useState<TabDrag | null>(null);
  const dragRef = useRef<TabDrag | null>(null);
  const boxesRef = useRef<TabBox[]>([]);
  const recorded = useRef<Map<string, number> | null>(null);
  const [settling, setSettling] = useState(false);
  const refocus = useRef<string | null>(null);

  const setDragRecord = (next: TabDrag | null) => {
    dragRef.current = next;
    setDrag(next);
  };

  useEffect(() => {
    dragRef.current = null;
    recorded.current = null;
    setDrag(null);
    setSettling(false);
  }, [workspaceId]);

  const wrappers = () => tabWrappers(listRef.current);

  useLayoutEffect(() => {
    const before = recorded.current;
    if (refocus.current !== null) {
      document.getElementById(tabButtonId(refocus.current))?.focus();
      refocus.current = null;
    }
    if (!before) return;
    recorded.current = null;
    setSettling(false);
    if (prefersReducedMotion()) return;
    const duration = cssTimeMs("--duration-normal", 200);
    const easing = getComputedStyle(document.documentElement).getPropertyValue("--easing-standard").trim() || "ease";
    for (const { id, element } of tabWrappers(listRef.current)) {
      const old = before.get(id);
      const now = element.getBoundingClientRect().left;
      if (old === undefined || old === now || typeof element.animate !== "function") continue;
      element.animate([{ transform: `translateX(${old - now}px)` }, { transform: "none" }], { duration, easing });
    }
  }, [listRef, openDocumentIds]);

  /** A keyboard reorder keeps the focus on the moved tab once the strip has re-rendered. */
  const reorderFromKeyboard = (movedId: string, targetId: string) => {
    refocus.current = movedId;
    onReorder(movedId, targetId);
  };

  const onPointerDown = (id: string) => (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0 || !listRef.current) return;
    const boxes = wrappers().map(({ id: boxId, element }) => {
      const box = element.getBoundingClientRect();
      return { id: boxId, left: box.left, right: box.right, width: box.width };
    });
    const list = listRef.current.getBoundingClientRect();
    const threshold = cssLengthPx("--document-tab-drag-threshold", 4);
    const started = startTabDrag(boxes, id, event.pointerId, event.clientX, threshold, list);
    if (!started) return;
    boxesRef.current = boxes;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    setDragRecord(started);
  };

  const onPointerMove = (event: PointerEvent<HTMLButtonElement>) => {
    const current = dragRef.current;
    if (!current || event.pointerId !== current.pointerId) return;
    event.preventDefault();
    const next = moveTabDrag(current, boxesRef.current, event.clientX);
    if (next === current) return;
    if (!current.moved) onPin(current.id);
    setDragRecord(next);
  };

  const endDrag = (event: PointerEvent<HTMLButtonElement>) => {
    const current = dragRef.current;
    if (!current || event.pointerId !== current.pointerId) return undefined;
    setDragRecord(null);
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) {
      event.currentTarget.releasePointerCapture(event.pointerId);
    }
    return current;
  };

  const onPointerUp = (event: PointerEvent<HTMLButtonElement>) => {
    const current = endDrag(event);
    if (!current?.moved || current.target === current.source) return;
    const target = boxesRef.current[current.target];
    if (!target) return;
    recorded.current = new Map(wrappers().map(({ id, element }) => [id, element.getBoundingClientRect().left]));
    setSettling(true);
    onReorder(current.id, target.id);
  };

  const onPointerCancel = (event: PointerEvent<HTMLButtonElement>) => void endDrag(event);

  return {
    drag,
    settling,
    reorderFromKeyboard,
    onPointerDown,
    pointer: { onPointerMove, onPointerUp, onPointerCancel },
  };
}
