// The three ways the active request shares the document area with its response, and the
// header's group of buttons that switches between them.
import { Columns2, Rows2, Square, type LucideIcon } from "lucide-react";
import { mergeClassNames } from "@/lib/class-names";
import type { ShortcutCommand } from "@/lib/shortcuts";
import type { Workspace } from "@/model/workspace";
import { Button } from "@/ui";
import type { RequestSession } from "../request-sessions";

export type LayoutMode = Workspace["ui"]["view"];

export interface LayoutModeEntry {
  value: LayoutMode;
  label: string;
  description: string;
  shortcutText: string;
  icon: LucideIcon;
  shortcut: ShortcutCommand;
}

export const LAYOUT_MODES: readonly LayoutModeEntry[] = Object.freeze([
  {
    value: "canvas",
    label: "Canvas",
    description: "Focus request editing, then expand the response",
    shortcutText: "Mod+Shift+1",
    icon: Square,
    shortcut: "canvasView",
  },
  {
    value: "horizontal",
    label: "Horizontal split",
    description: "Request above response",
    shortcutText: "Mod+Shift+2",
    icon: Rows2,
    shortcut: "horizontalSplitView",
  },
  {
    value: "vertical",
    label: "Vertical split",
    description: "Request beside response",
    shortcutText: "Mod+Shift+3",
    icon: Columns2,
    shortcut: "verticalSplitView",
  },
]);

/** Sets the workspace's layout mode; the same value again is no change. */
export function withLayoutMode(workspace: Workspace, view: LayoutMode): Workspace {
  if (workspace.ui.view === view) return workspace;
  return { ...workspace, ui: { ...workspace.ui, view } };
}

/**
 * Where the canvas puts its weight when it is chosen: on the response once there is anything
 * to show there (a response, an error, a send in flight), else on the request.
 */
export function canvasFocusFor(
  session: Pick<RequestSession, "response" | "error" | "sending">,
): RequestSession["canvasFocus"] {
  const hasResponse = session.response !== undefined && session.response !== null;
  return hasResponse || session.error !== "" || session.sending ? "response" : "request";
}

export interface ViewSwitcherProps {
  view: LayoutMode;
  onViewChange: (view: LayoutMode) => void;
  className?: string;
}

export function ViewSwitcher({ view, onViewChange, className }: ViewSwitcherProps) {
  return (
    <div
      role="group"
      aria-label="Workbench view"
      className={mergeClassNames("flex items-center gap-ui-1 rounded-ui-md bg-yorl-surface", className)}
    >
      {LAYOUT_MODES.map((mode) => {
        const pressed = mode.value === view;
        const Icon = mode.icon;
        return (
          <Button
            key={mode.value}
            type="button"
            variant="ghost"
            size="icon"
            aria-label={`${mode.label} view`}
            aria-pressed={pressed}
            title={`${mode.description} · ${mode.shortcutText}`}
            className={pressed ? "bg-yorl-highlight text-action-brand" : "text-content-tertiary"}
            onClick={() => onViewChange(mode.value)}
          >
            <Icon aria-hidden="true" className="size-ui-4" />
          </Button>
        );
      })}
    </div>
  );
}
