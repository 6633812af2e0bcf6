import { useEffect } from "react";

/** The name of the page's performance mark set once the workbench's first frame is on screen. */
export const WORKBENCH_PAINTED = "workbench-painted";

/**
 * Marks the page's timeline once, when the workbench (not its loading text) has first been
 * painted: the frame after the commit runs its animation callback, and a task queued there runs
 * once that frame's rendering is done. Start-up benchmarks read the mark; nothing else does.
 */
export function WorkbenchPaintedMark() {
  useEffect(() => {
    if (performance.getEntriesByName(WORKBENCH_PAINTED, "mark").length > 0) return;
    const frame = requestAnimationFrame(() => {
      setTimeout(() => {
        if (performance.getEntriesByName(WORKBENCH_PAINTED, "mark").length === 0) performance.mark(WORKBENCH_PAINTED);
      }, 0);
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  return null;
}
