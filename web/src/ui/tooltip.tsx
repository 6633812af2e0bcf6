import { computePosition, flip, offset, shift } from "@floating-ui/react-dom";
import { Slot } from "@radix-ui/react-slot";
import {
  forwardRef,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ComponentPropsWithoutRef,
  type PointerEvent,
  type ReactElement,
  type ReactNode,
  type RefObject,
  type SyntheticEvent,
} from "react";
import { createPortal } from "react-dom";
import { useSharedRef } from "@/lib/shared-ref";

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

/** A tooltip that closed this recently opens again at once, without its delay. */
const REOPEN_AT_ONCE_MS = 300;

/** Runs the caller's handler first; a handler that prevents the default keeps the tooltip's from running. */
function beforeOurs<E extends SyntheticEvent>(theirs: ((event: E) => void) | undefined, ours: (event: E) => void) {
  return (event: E) => {
    theirs?.(event);
    if (!event.defaultPrevented) ours(event);
  };
}

/**
 * A tooltip drawn by the interface rather than by the web view's `title` text: it shows when the
 * pointer rests on its trigger or the keyboard focuses it, closes when the trigger is pressed, left,
 * blurred or scrolled away, on Escape, while the trigger's menu is open, and with the trigger
 * itself, since it is rendered inside the trigger's own tree. Props and a ref given to it pass to
 * the trigger, so a menu can open from a button that has a tooltip.
 *
 * Until it first opens it is only its trigger: the window starts with a dozen of these, and
 * nothing of the floating layer is built or measured for a frame that shows none of them.
 */
export const Tooltip = forwardRef<HTMLButtonElement, TooltipProps>(function Tooltip(
  { content, children, suppressed = false, side = "bottom", delay = 500, ...triggerProps },
  ref,
) {
  const [open, setOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pressing = useRef(false);
  const hovered = useRef(false);
  const closedAt = useRef(Number.NEGATIVE_INFINITY);
  const contentId = useId();
  const shown = open && !suppressed;
  const wasShown = useRef(false);
  useLayoutEffect(() => {
    wasShown.current = shown;
  });

  const show = () => {
    clearTimeout(timer.current);
    setOpen(true);
  };
  const close = useCallback(() => {
    clearTimeout(timer.current);
    if (wasShown.current) closedAt.current = performance.now();
    setOpen(false);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);

  const setTrigger = useSharedRef(trigger, ref);

  return (
    <>
      <Slot
        aria-describedby={shown ? contentId : undefined}
        {...triggerProps}
        ref={setTrigger}
        onPointerMove={beforeOurs(triggerProps.onPointerMove, (event: PointerEvent<HTMLButtonElement>) => {
          if (event.pointerType === "touch" || hovered.current) return;
          hovered.current = true;
          clearTimeout(timer.current);
          if (performance.now() - closedAt.current < REOPEN_AT_ONCE_MS) show();
          else timer.current = setTimeout(show, delay);
        })}
        onPointerLeave={beforeOurs(triggerProps.onPointerLeave, () => {
          hovered.current = false;
          close();
        })}
        onPointerDown={beforeOurs(triggerProps.onPointerDown, () => {
          close();
          // The focus a press gives the trigger is not a reason to show the tooltip.
          pressing.current = true;
          document.addEventListener("pointerup", () => (pressing.current = false), { once: true });
        })}
        onFocus={beforeOurs(triggerProps.onFocus, () => {
          if (!pressing.current) show();
        })}
        onBlur={beforeOurs(triggerProps.onBlur, close)}
        onClick={beforeOurs(triggerProps.onClick, close)}
      >
        {children}
      </Slot>
      {shown &&
        createPortal(
          <TooltipContent id={contentId} anchor={trigger} side={side} onClose={close}>
            {content}
          </TooltipContent>,
          document.body,
        )}
    </>
  );
});

interface TooltipContentProps {
  id: string;
  anchor: RefObject<HTMLElement | null>;
  side: NonNullable<TooltipProps["side"]>;
  onClose(): void;
  children: ReactNode;
}

/** The open tooltip: placed beside its trigger, turned to the other side or moved in where the window's edge is near. */
function TooltipContent({ id, anchor, side, onClose, children }: TooltipContentProps) {
  const node = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = node.current;
    const reference = anchor.current;
    if (element === null || reference === null) return;
    let current = true;
    void computePosition(reference, element, {
      strategy: "fixed",
      placement: side,
      middleware: [offset(6), flip({ padding: 8 }), shift({ padding: 8 })],
    }).then(({ x, y }) => {
      if (!current) return;
      element.style.left = `${x}px`;
      element.style.top = `${y}px`;
      element.style.visibility = "visible";
    });
    return () => {
      current = false;
    };
  }, [anchor, side]);
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    // A tooltip left floating where its trigger scrolled away from would describe nothing.
    const onScroll = (event: Event) => {
      if (event.target instanceof Node && anchor.current !== null && event.target.contains(anchor.current)) onClose();
    };
    document.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("scroll", onScroll, true);
    };
  }, [anchor, onClose]);
  return (
    <div
      ref={node}
      id={id}
      role="tooltip"
      style={{ position: "fixed", left: 0, top: 0, visibility: "hidden" }}
      className="pointer-events-none z-50 max-w-ui-tooltip rounded-ui-md border border-border bg-yorl-overlay px-ui-2 py-ui-1 text-ui-xs text-content-primary shadow-popover"
    >
      {children}
    </div>
  );
}
