import { useEffect } from "react";

/** The name of the page's performance mark set once the workbench's first frame is on screen. */
export const WORKBENCH_PAINTED = "workbench-painted";

/** How long start-up work waits for the workbench's first frame when none comes (a failed load). */
export const FIRST_PAINT_FALLBACK_MS = 2000;

let painted = false;
const waiting: Array<() => void> = [];

function notePainted(): void {
  if (painted) return;
  painted = true;
  for (const task of waiting.splice(0)) task();
}

/**
 * Runs `task` once the workbench's first frame has been painted (at once when it has been), or
 * after FIRST_PAINT_FALLBACK_MS when no workbench shows by then. Start-up work that nothing on
 * that frame needs waits here instead of making the frame wait.
 */
export function afterFirstPaint(task: () => void): void {
  if (painted) {
    task();
    return;
  }
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    task();
  };
  waiting.push(run);
  setTimeout(run, FIRST_PAINT_FALLBACK_MS);
}

/**
 * Marks the page's timeline once, when the workbench (not its loading text) has first been
 * painted: the frame after the commit runs its animation callback, and a task queued there runs
 * once that frame's rendering is done. When that frame was the page's first contentful paint,
 * its paint time is the mark's, since the task may have waited behind others. Start-up
 * benchmarks read the mark; start-up work waiting for the frame runs then.
 */
export function WorkbenchPaintedMark() {
  useEffect(() => {
    if (painted) return;
    const frame = requestAnimationFrame((frameStart) => {
      setTimeout(() => {
        if (performance.getEntriesByName(WORKBENCH_PAINTED, "mark").length === 0) {
          const paint = performance.getEntriesByName("first-contentful-paint", "paint")[0];
          const startTime = paint && paint.startTime >= frameStart ? paint.startTime : performance.now();
          performance.mark(WORKBENCH_PAINTED, { startTime });
        }
        notePainted();
      }, 0);
    });
    return () => cancelAnimationFrame(frame);
  }, []);
  return null;
}
