// The one menu of the interface: arrow keys, Home and End move between entries, typing a name's
// first letters jumps to it, Escape closes it and the focus goes back where it came from.
import * as RadixMenu from "@radix-ui/react-dropdown-menu";
import { ChevronRight } from "lucide-react";
import {
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
  type RefObject,
} from "react";
import { mergeClassNames } from "@/lib/class-names";
import type { ShortcutEntry } from "@/lib/shortcuts";
import { ShortcutHint } from "./shortcut-hint";

export const MENU_PANEL =
  "z-50 rounded-ui-lg border border-border bg-yorl-overlay p-ui-1 text-ui-sm shadow-popover outline-none";
export const MENU_ITEM =
  "ui-focus-ring flex w-full items-center gap-ui-2 rounded-ui-md px-ui-2 py-ui-1-5 text-left text-ui-sm text-content-secondary outline-none hover:bg-yorl-highlight hover:text-content-primary focus:bg-yorl-highlight focus:text-content-primary disabled:pointer-events-none disabled:opacity-ui-disabled";

type Side = "top" | "right" | "bottom" | "left";
type Align = "start" | "center" | "end";

export interface MenuProps {
  /** The menu's accessible name. */
  label: string;
  /**
   * The button that opens the menu on a press, Enter, Space or the down arrow. Without one the
   * menu is a context menu: it opens only through `open`, placed at `anchor`.
   */
  trigger?: ReactElement;
  /** Where a context menu shows: a box inside the nearest positioned ancestor, or fixed on the page. */
  anchor?: { className?: string; style?: CSSProperties };
  /** Takes the focus when a context menu closes (a trigger gets it back by itself). */
  returnFocus?: RefObject<HTMLElement | null>;
  open?: boolean;
  onOpenChange?(open: boolean): void;
  side?: Side;
  align?: Align;
  sideOffset?: number;
  className?: string;
  onKeyDown?(event: KeyboardEvent<HTMLDivElement>): void;
  children: ReactNode;
}

/** Stops the focus going back to the trigger when something else (a dialog, a field) has taken it. */
function keepFocusElsewhere(content: HTMLElement | null, event: Event, returnFocus?: HTMLElement | null) {
  const active = document.activeElement;
  const elsewhere = active !== null && active !== document.body && !(content?.contains(active) ?? false);
  if (elsewhere) {
    event.preventDefault();
  } else if (returnFocus) {
    event.preventDefault();
    returnFocus.focus({ preventScroll: true });
  }
}

export function Menu({
  label,
  trigger,
  anchor,
  returnFocus,
  open: controlled,
  onOpenChange,
  side = "bottom",
  align = "start",
  sideOffset = 4,
  className,
  onKeyDown,
  children,
}: MenuProps) {
  const [own, setOwn] = useState(false);
  const open = controlled ?? own;
  const setOpen = (next: boolean) => {
    setOwn(next);
    onOpenChange?.(next);
  };
  const contentRef = useRef<HTMLDivElement>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  // A click with no pointer behind it (a script's click(), assistive technology) opens the menu
  // too; a real press has opened it already on the way down.
  const onTriggerClick = (event: MouseEvent) => {
    if (event.defaultPrevented || event.detail !== 0 || open) return;
    setOpen(true);
  };
  return (
    <RadixMenu.Root modal={false} open={open} onOpenChange={setOpen}>
      {trigger ? (
        <RadixMenu.Trigger asChild ref={triggerRef} onClick={onTriggerClick}>
          {trigger}
        </RadixMenu.Trigger>
      ) : (
        <RadixMenu.Trigger asChild>
          <span
            aria-hidden="true"
            tabIndex={-1}
            style={anchor?.style}
            className={mergeClassNames("pointer-events-none", anchor?.className ?? "absolute inset-ui-0")}
          />
        </RadixMenu.Trigger>
      )}
      <RadixMenu.Portal>
        <RadixMenu.Content
          ref={contentRef}
          aria-label={label}
          // The menu's own name, not the trigger's (which a context menu's anchor does not have).
          aria-labelledby={undefined}
          side={side}
          align={align}
          sideOffset={sideOffset}
          collisionPadding={8}
          loop
          onKeyDown={onKeyDown}
          // A press on the trigger is the trigger's to judge (it toggles, or keeps open a menu
          // that hovering opened), not a press outside that closes the menu.
          onPointerDownOutside={(event) => {
            if (event.target instanceof Node && triggerRef.current?.contains(event.target)) event.preventDefault();
          }}
          onCloseAutoFocus={(event) => keepFocusElsewhere(contentRef.current, event, returnFocus?.current)}
          className={mergeClassNames(
            MENU_PANEL,
            "max-h-(--radix-dropdown-menu-content-available-height) overflow-y-auto",
            className,
          )}
        >
          {children}
        </RadixMenu.Content>
      </RadixMenu.Portal>
    </RadixMenu.Root>
  );
}

export interface MenuItemProps {
  children: ReactNode;
  /** Runs when the entry is chosen; the menu closes with it. */
  onSelect(): void;
  icon?: ReactNode;
  shortcut?: ShortcutEntry;
  danger?: boolean;
  disabled?: boolean;
  trailing?: ReactNode;
  /** The name typing jumps by, when the entry's text is not plain. */
  textValue?: string;
  className?: string;
}

export function MenuItem({
  children,
  onSelect,
  icon,
  shortcut,
  danger,
  disabled,
  trailing,
  textValue,
  className,
}: MenuItemProps) {
  return (
    <RadixMenu.Item asChild disabled={disabled} textValue={textValue} onSelect={onSelect}>
      <button
        type="button"
        disabled={disabled}
        className={mergeClassNames(MENU_ITEM, danger && "text-accent-red hover:text-accent-red", className)}
      >
        {icon}
        <span className="min-w-0 flex-1 truncate">{children}</span>
        {shortcut && <ShortcutHint keys={shortcut.keys} plain />}
        {trailing}
      </button>
    </RadixMenu.Item>
  );
}

export interface MenuRadioItemProps {
  children: ReactNode;
  checked: boolean;
  onSelect(): void;
  indicator?: ReactNode;
  trailing?: ReactNode;
  textValue?: string;
  className?: string;
}

/** An entry that shows whether it is the current choice (a request's method). */
export function MenuRadioItem({
  children,
  checked,
  onSelect,
  indicator,
  trailing,
  textValue,
  className,
}: MenuRadioItemProps) {
  return (
    <RadixMenu.CheckboxItem asChild checked={checked} textValue={textValue} onSelect={onSelect}>
      <button type="button" role="menuitemradio" className={mergeClassNames(MENU_ITEM, className)}>
        {indicator}
        {children}
        {trailing}
      </button>
    </RadixMenu.CheckboxItem>
  );
}

export function MenuSeparator() {
  return <RadixMenu.Separator className="my-ui-1 h-px bg-border-subtle" />;
}

export function MenuGroup({ label, className, children }: { label: string; className?: string; children: ReactNode }) {
  return (
    <RadixMenu.Group aria-label={label} className={className}>
      {children}
    </RadixMenu.Group>
  );
}

export interface SubMenuProps {
  /** The entry that opens it. */
  label: ReactNode;
  /** The sub-menu's accessible name. */
  menuLabel: string;
  icon?: ReactNode;
  className?: string;
  children: ReactNode;
}

/** Opens to the side on hover, a click, Enter or the right arrow; the left arrow closes it. */
export function SubMenu({ label, menuLabel, icon, className, children }: SubMenuProps) {
  return (
    <RadixMenu.Sub>
      <RadixMenu.SubTrigger asChild>
        <button type="button" className={MENU_ITEM}>
          {icon}
          <span className="min-w-0 flex-1 truncate">{label}</span>
          <ChevronRight aria-hidden="true" className="size-ui-4" />
        </button>
      </RadixMenu.SubTrigger>
      <RadixMenu.Portal>
        <RadixMenu.SubContent
          aria-label={menuLabel}
          aria-labelledby={undefined}
          sideOffset={4}
          collisionPadding={8}
          loop
          className={mergeClassNames(
            MENU_PANEL,
            "max-h-(--radix-dropdown-menu-content-available-height) overflow-y-auto",
            className,
          )}
        >
          {children}
        </RadixMenu.SubContent>
      </RadixMenu.Portal>
    </RadixMenu.Sub>
  );
}
