// The sidebar's resizer: dragged with the primary button or moved a rem at a time with the arrow
// keys, its width held between the two bounds and stored in the workspace.
import { useRef, useState, type HTMLAttributes, type KeyboardEvent, type PointerEvent } from "react";
import type { Workspace } from "@/model/workspace";

export const SIDEBAR_MIN_REM = 12;
export const SIDEBAR_MAX_REM = 28;

const clampWidth = (width: number) => Math.min(SIDEBAR_MAX_REM, Math.max(SIDEBAR_MIN_REM, width));

function rootFontSize(): number {
  const size = Number.parseFloat(getComputedStyle(document.documentElement).fontSize);
  return Number.isFinite(size) && size > 0 ? size : 16;
}

export function useSidebarResize(
  workspace: Workspace | undefined,
  editActive: (change: (workspace: Workspace) => Workspace) => void,
) {
  const [resizing, setResizing] = useState(false);
  const drag = useRef<{ x: number; width: number } | null>(null);
  const width = workspace?.ui.sidebarWidth ?? SIDEBAR_MIN_REM;

  const setWidth = (next: number) =>
    editActive((w) => (w.ui.sidebarWidth === next ? w : { ...w, ui: { ...w.ui, sidebarWidth: next } }));

  const separator: HTMLAttributes<HTMLDivElement> = {
    role: "separator",
    tabIndex: 0,
    "aria-label": "Resize sidebar",
    "aria-orientation": "vertical",
    "aria-valuemin": SIDEBAR_MIN_REM,
    "aria-valuemax": SIDEBAR_MAX_REM,
    "aria-valuenow": Math.round(width),
    onPointerDown: (event: PointerEvent<HTMLDivElement>) => {
      if (event.button !== 0 || !workspace) return;
      event.preventDefault();
      event.currentTarget.setPointerCapture?.(event.pointerId);
      drag.current = { x: event.clientX, width: workspace.ui.sidebarWidth };
      setResizing(true);
    },
    onPointerMove: (event: PointerEvent<HTMLDivElement>) => {
      const start = drag.current;
      if (!start) return;
      setWidth(clampWidth(start.width + (event.clientX - start.x) / rootFontSize()));
    },
    onPointerUp: (event: PointerEvent<HTMLDivElement>) => {
      drag.current = null;
      setResizing(false);
      if (event.currentTarget.hasPointerCapture?.(event.pointerId)) {
        event.currentTarget.releasePointerCapture(event.pointerId);
      }
    },
    onPointerCancel: () => {
      drag.current = null;
      setResizing(false);
    },
    onKeyDown: (event: KeyboardEvent<HTMLDivElement>) => {
      if (!workspace) return;
      if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
      event.preventDefault();
      setWidth(clampWidth(workspace.ui.sidebarWidth + (event.key === "ArrowRight" ? 1 : -1)));
    },
  };

  return { width, resizing, separator };
}
