// The tab strip's rules as plain functions: which tabs show in which order, where the keyboard
// moves, and where a dragged document tab would land and how its neighbours make room.
import type { WorkspaceUi } from "@/model/workspace";

export const SPECIAL_TABS = [
  { which: "cookies", id: "workspace-cookies-tab", open: "cookiesTabOpen", active: "cookiesTabActive" },
  { which: "variables", id: "workspace-variables-tab", open: "variablesTabOpen", active: "variablesTabActive" },
  { which: "settings", id: "workspace-settings-tab", open: "settingsTabOpen", active: "settingsTabActive" },
] as const satisfies readonly { which: string; id: string; open: keyof WorkspaceUi; active: keyof WorkspaceUi }[];

export type SpecialTab = (typeof SPECIAL_TABS)[number]["which"];

export type StripTab =
  | { kind: "document"; id: string }
  | { kind: "special"; id: string; which: SpecialTab }
  | { kind: "application"; id: string };

/** Element id of a tab's button. */
export const tabButtonId = (tabId: string) => `document-tab-${tabId}`;

/** Every tab in strip order: open documents, the open workspace tabs, then the application tabs. */
export function stripTabs(ui: WorkspaceUi, applicationTabs: readonly string[]): StripTab[] {
  return [
    ...ui.openDocumentIds.map((id) => ({ kind: "document" as const, id })),
    ...SPECIAL_TABS.filter((tab) => ui[tab.open]).map((tab) => ({
      kind: "special" as const,
      id: tab.id,
      which: tab.which,
    })),
    ...applicationTabs.map((id) => ({ kind: "application" as const, id })),
  ];
}

/**
 * Alt+Shift+Arrow on a document tab: the tab whose place it takes, or null at either end (the
 * move never wraps) and for a tab that is not open.
 */
export function keyboardReorderTarget(openIds: readonly string[], id: string, step: -1 | 1): string | null {
  const from = openIds.indexOf(id);
  const to = from + step;
  if (from < 0 || to < 0 || to >= openIds.length) return null;
  return openIds[to] ?? null;
}

/** The tab an arrow, Home or End key moves to; arrows wrap around at both ends. */
export function arrowTarget(count: number, index: number, key: string): number | null {
  if (count === 0) return null;
  switch (key) {
    case "Home":
      return 0;
    case "End":
      return count - 1;
    case "ArrowRight":
      return (index + 1) % count;
    case "ArrowLeft":
      return (index - 1 + count) % count;
    default:
      return null;
  }
}

export interface TabBox {
  id: string;
  left: number;
  right: number;
  width: number;
}

export interface TabDrag {
  id: string;
  pointerId: number;
  startX: number;
  offset: number;
  source: number;
  target: number;
  /** How far a neighbour moves to make room: the dragged tab's width and one gap. */
  shift: number;
  /** Pointer travel below which a press stays a click. */
  activation: number;
  least: number;
  greatest: number;
  moved: boolean;
}

/**
 * The drag a press starts on tab `id`, measured against the boxes of all document tabs and the
 * visible box of the list; null when the pressed tab is not among them.
 */
export function startTabDrag(
  boxes: readonly TabBox[],
  id: string,
  pointerId: number,
  x: number,
  activation: number,
  list: { left: number; right: number },
): TabDrag | null {
  const source = boxes.findIndex((box) => box.id === id);
  const box = boxes[source];
  if (!box) return null;
  const right = boxes[source + 1];
  const left = boxes[source - 1];
  const gap = right ? right.left - box.right : left ? box.left - left.right : 0;
  return {
    id,
    pointerId,
    startX: x,
    offset: 0,
    source,
    target: source,
    shift: box.width + Math.max(0, gap),
    activation,
    least: list.left - box.left,
    greatest: list.right - box.right,
    moved: false,
  };
}

/**
 * Where the dragged tab would land with its box moved by `offset`: past a neighbour once its
 * leading edge is half the smaller of the two widths into that neighbour.
 */
export function dragTargetIndex(boxes: readonly TabBox[], source: number, offset: number): number {
  const dragged = boxes[source];
  if (!dragged || offset === 0) return source;
  const reach = (other: TabBox) => Math.min(dragged.width, other.width) / 2;
  if (offset > 0) {
    const edge = dragged.right + offset;
    let target = source;
    for (let at = source + 1; at < boxes.length; at += 1) {
      const other = boxes[at] as TabBox;
      if (other.left + reach(other) <= edge) target = at;
    }
    return target;
  }
  const edge = dragged.left + offset;
  let target = source;
  for (let at = source - 1; at >= 0; at -= 1) {
    const other = boxes[at] as TabBox;
    if (other.right - reach(other) >= edge) target = at;
  }
  return target;
}

/** The drag after the pointer moved to `x`; the same record while a press has not yet become a drag. */
export function moveTabDrag(drag: TabDrag, boxes: readonly TabBox[], x: number): TabDrag {
  const delta = x - drag.startX;
  if (!drag.moved && Math.abs(delta) < drag.activation) return drag;
  const offset = Math.min(Math.max(delta, drag.least), drag.greatest);
  return { ...drag, offset, target: dragTargetIndex(boxes, drag.source, offset), moved: true };
}

/** How far the tab at `index` is translated while `drag` is under way. */
export function tabTranslation(drag: TabDrag | null, index: number): number {
  if (!drag?.moved) return 0;
  if (index === drag.source) return drag.offset;
  if (drag.target > drag.source && index > drag.source && index <= drag.target) return -drag.shift;
  if (drag.target < drag.source && index >= drag.target && index < drag.source) return drag.shift;
  return 0;
}
