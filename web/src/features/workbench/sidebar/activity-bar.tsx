// The narrow column left of the sidebar: one button per activity, and the application menu at
// its foot. Choosing the current activity again while the sidebar is open closes the sidebar.
import { Files, RotateCcwClock, type LucideIcon } from "lucide-react";
import type { Workspace } from "@/model/workspace";
import { mergeClassNames } from "@/lib/class-names";
import { Button } from "@/ui";
import { ApplicationMenu } from "../header/application-menu";

type SidebarActivity = Workspace["ui"]["sidebarActivity"];

export const SIDEBAR_ACTIVITIES: readonly { id: SidebarActivity; label: string; icon: LucideIcon }[] = Object.freeze([
  { id: "documents", label: "Documents", icon: Files },
  { id: "history", label: "History", icon: RotateCcwClock },
]);

export interface ActivityBarProps {
  activity: SidebarActivity;
  open: boolean;
  onSelect(activity: SidebarActivity): void;
}

export function ActivityBar({ activity, open, onSelect }: ActivityBarProps) {
  return (
    <nav
      aria-label="Workspace activities"
      className="flex w-ui-traffic-lights shrink-0 flex-col items-center gap-ui-1 border-r border-border-subtle bg-yorl-surface py-ui-2"
    >
      {SIDEBAR_ACTIVITIES.map(({ id, label, icon: Icon }) => {
        const current = id === activity;
        return (
          <Button
            key={id}
            type="button"
            variant="ghost"
            size="icon"
            aria-label={label}
            title={label}
            aria-pressed={current}
            aria-expanded={current && open}
            aria-controls="workspace-sidebar"
            onClick={() => onSelect(id)}
            className={mergeClassNames("size-control-md", current && "bg-yorl-highlight text-content-primary")}
          >
            <Icon aria-hidden="true" className="size-ui-5" />
          </Button>
        );
      })}
      <div className="mt-auto">
        <ApplicationMenu />
      </div>
    </nav>
  );
}
