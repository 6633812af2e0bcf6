import * as RadixTooltip from "@radix-ui/react-tooltip";
import { forwardRef, useState, type ComponentPropsWithoutRef, type ReactElement, type ReactNode } from "react";

export interface TooltipProps extends Omit<ComponentPropsWithoutRef<"button">, "content" | "children"> {
  /** What the tooltip says. */
  content: ReactNode;
  /** The one element it describes; it must take a ref and pass on its handlers. */
  children: ReactElement;
  /**
   * Held closed while true: a button's tooltip gives way to the menu or popover the button opens,
   * so it never covers that menu's first entries.
   */
  suppressed?: boolean;
  side?: "top" | "right" | "bottom" | "left";
  /** Milliseconds the pointer rests before it shows. */
  delay?: number;
}

/**
 * A tooltip drawn by the interface rather than by the web view's `title` text: it closes when its
 * trigger is pressed, while the trigger's menu is open, and with the trigger itself, since it is
 * rendered inside the trigger's own tree. Props and a ref given to it pass to the trigger, so a
 * menu can open from a button that has a tooltip.
 */
export const Tooltip = forwardRef<HTMLButtonElement, TooltipProps>(function Tooltip(
  { content, children, suppressed = false, side = "bottom", delay = 500, ...triggerProps },
  ref,
) {
  const [open, setOpen] = useState(false);
  return (
    <RadixTooltip.Provider delayDuration={delay} skipDelayDuration={300}>
      <RadixTooltip.Root open={open && !suppressed} onOpenChange={setOpen}>
        {/* Whatever a wrapper (a menu's trigger) hands in reaches the element itself. */}
        <RadixTooltip.Trigger asChild ref={ref} {...triggerProps}>
          {children}
        </RadixTooltip.Trigger>
        <RadixTooltip.Portal>
          <RadixTooltip.Content
            side={side}
            sideOffset={6}
            collisionPadding={8}
            className="z-50 max-w-ui-tooltip rounded-ui-md border border-border bg-yorl-overlay px-ui-2 py-ui-1 text-ui-xs text-content-primary shadow-popover"
          >
            {content}
          </RadixTooltip.Content>
        </RadixTooltip.Portal>
      </RadixTooltip.Root>
    </RadixTooltip.Provider>
  );
});
