// The split between the request editor and the response viewer.
export type LayoutView = "canvas" | "horizontal" | "vertical";

export const SPLIT_MIN = 24;
export const SPLIT_MAX = 76;
export const SPLIT_DEFAULT = 50;
export const SPLIT_STEP = 4;

export const clampSplit = (ratio: number) => Math.min(SPLIT_MAX, Math.max(SPLIT_MIN, ratio));

export type SplitView = Exclude<LayoutView, "canvas">;

/**
 * Whether a split view puts the request beside the response. The views are named after the
 * line that divides them: "horizontal" stacks the request above the response, "vertical" sets
 * them side by side.
 */
export const sideBySide = (view: SplitView) => view === "vertical";

/** The ratio after a key on the separator; null for keys the separator does not take. */
export function splitAfterKey(ratio: number, key: string, view: SplitView): number | null {
  const [less, more] = sideBySide(view) ? ["ArrowLeft", "ArrowRight"] : ["ArrowUp", "ArrowDown"];
  if (key === less) return clampSplit(ratio - SPLIT_STEP);
  if (key === more) return clampSplit(ratio + SPLIT_STEP);
  if (key === "Home") return SPLIT_MIN;
  if (key === "End") return SPLIT_MAX;
  return null;
}
