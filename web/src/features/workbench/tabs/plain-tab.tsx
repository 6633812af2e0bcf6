// The strip's tabs that are no document: the workspace's cookies, variables and settings tabs
// and the application's release notes. They close, but neither drag nor have a menu.
import { Braces, Cookie, Settings2, X, type LucideIcon } from "lucide-react";
import type { KeyboardEvent, ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Button } from "@/ui";
import { TAB_WRAPPER, TAB_WRAPPER_SELECTED } from "./document-tab";
import { tabButtonId, type SpecialTab } from "./tab-order";

const SPECIAL_LOOK: Record<SpecialTab, { icon: LucideIcon; text: string; closeLabel: string }> = {
  cookies: { icon: Cookie, text: "Cookies", closeLabel: "Close workspace cookies" },
  variables: { icon: Braces, text: "Variables", closeLabel: "Close variables" },
  settings: { icon: Settings2, text: "Workspace settings", closeLabel: "Close workspace settings" },
};

interface PlainTabProps {
  id: string;
  selected: boolean;
  controls: string;
  children: ReactNode;
  closeLabel: string;
  closeAlwaysShown?: boolean;
  onActivate(): void;
  onKeyDown(event: KeyboardEvent<HTMLButtonElement>): void;
  onClose(): void;
}

/** A workspace or application tab: no drag, no menu. */
function PlainTab(props: PlainTabProps) {
  return (
    <div className={mergeClassNames(TAB_WRAPPER, props.selected && TAB_WRAPPER_SELECTED)}>
      <button
        type="button"
        role="tab"
        id={tabButtonId(props.id)}
        aria-selected={props.selected}
        aria-controls={props.controls}
        tabIndex={props.selected ? 0 : -1}
        onClick={props.onActivate}
        onKeyDown={props.onKeyDown}
        className={mergeClassNames(
          "ui-focus-ring flex h-full items-center gap-ui-1-5 rounded-ui-md pl-ui-2 pr-ui-1",
          props.selected ? "text-content-primary" : "text-content-secondary hover:text-content-primary",
        )}
      >
        {props.children}
      </button>
      <Button
        type="button"
        variant="ghost"
        size="icon"
        aria-label={props.closeLabel}
        title={props.closeLabel}
        onClick={props.onClose}
        className={mergeClassNames(
          "mr-ui-1 size-control-xs",
          !props.closeAlwaysShown &&
            "opacity-ui-hidden focus-visible:opacity-ui-visible group-focus-within:opacity-ui-visible group-hover:opacity-ui-visible",
        )}
      >
        <X aria-hidden="true" className="size-ui-3-5" />
      </Button>
    </div>
  );
}

export interface WorkspaceTabProps {
  id: string;
  which: SpecialTab;
  selected: boolean;
  cookieCount: number;
  onActivate(): void;
  onKeyDown(event: KeyboardEvent<HTMLButtonElement>): void;
  onClose(): void;
}

/** The cookies, variables or settings tab of the workspace; the cookies tab shows their count. */
export function WorkspaceTab({ which, cookieCount, ...props }: WorkspaceTabProps) {
  const look = SPECIAL_LOOK[which];
  const Icon = look.icon;
  return (
    <PlainTab {...props} controls="active-document-panel" closeLabel={look.closeLabel}>
      <Icon aria-hidden="true" className="size-ui-3-5 shrink-0 text-action-brand" />
      <span className="whitespace-nowrap">{look.text}</span>
      {which === "cookies" && <span className="font-code text-ui-2xs text-action-brand">{cookieCount}</span>}
    </PlainTab>
  );
}

export interface ReleaseNotesTabProps {
  id: string;
  selected: boolean;
  onActivate(): void;
  onKeyDown(event: KeyboardEvent<HTMLButtonElement>): void;
  onClose(): void;
}

export function ReleaseNotesTab(props: ReleaseNotesTabProps) {
  return (
    <PlainTab {...props} controls="application-update-panel" closeLabel="Close Release notes" closeAlwaysShown>
      <span className="whitespace-nowrap">Release notes</span>
    </PlainTab>
  );
}
