// The entries of the sidebar's and the tab strip's context menus: each closes its menu before
// it acts, so an action that opens a dialog never has the menu left over it.
import type { ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import type { ShortcutEntry } from "@/lib/shortcuts";
import { ShortcutHint } from "@/ui";

export const CONTEXT_MENU_PANEL =
  "w-ui-context-menu rounded-ui-lg border border-border bg-yorl-overlay p-ui-1 text-ui-sm shadow-popover outline-none";

export interface MenuItemProps {
  children: ReactNode;
  onSelect(): void;
  close(): void;
  shortcut?: ShortcutEntry;
  danger?: boolean;
  disabled?: boolean;
  trailing?: ReactNode;
  onPointerEnter?: () => void;
}

export function MenuItem({
  children,
  onSelect,
  close,
  shortcut,
  danger,
  disabled,
  trailing,
  onPointerEnter,
}: MenuItemProps) {
  return (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onPointerEnter={onPointerEnter}
      onClick={() => {
        close();
        onSelect();
      }}
      className={mergeClassNames(
        "ui-focus-ring flex w-full items-center gap-ui-2 rounded-ui-md px-ui-2 py-ui-1-5 text-left text-content-secondary hover:bg-yorl-highlight hover:text-content-primary disabled:pointer-events-none disabled:opacity-ui-disabled",
        danger && "text-accent-red hover:text-accent-red",
      )}
    >
      <span className="min-w-0 flex-1 truncate">{children}</span>
      {shortcut && <ShortcutHint keys={shortcut.keys} plain />}
      {trailing}
    </button>
  );
}

export function MenuSeparator() {
  return <div role="separator" className="my-ui-1 h-px bg-border-subtle" />;
}
