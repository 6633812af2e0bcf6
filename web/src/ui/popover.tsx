import * as RadixPopover from "@radix-ui/react-popover";
import {
  createContext,
  forwardRef,
  useContext,
  type ComponentPropsWithoutRef,
  type ElementRef,
  type ReactNode,
} from "react";
import { mergeClassNames } from "@/lib/class-names";

export function Popover(props: ComponentPropsWithoutRef<typeof RadixPopover.Root>) {
  return <RadixPopover.Root modal={false} {...props} />;
}
export const PopoverTrigger = RadixPopover.Trigger;
export const PopoverAnchor = RadixPopover.Anchor;

const PopoverContainer = createContext<HTMLElement | null>(null);

/** Makes `container` the portal target of every PopoverContent below it (modal dialogs). */
export function PopoverContainerProvider({
  container,
  children,
}: {
  container: HTMLElement | null;
  children: ReactNode;
}) {
  return <PopoverContainer.Provider value={container}>{children}</PopoverContainer.Provider>;
}

export const PopoverContent = forwardRef<
  ElementRef<typeof RadixPopover.Content>,
  ComponentPropsWithoutRef<typeof RadixPopover.Content>
>(function PopoverContent({ align = "center", sideOffset = 0, className, ...props }, ref) {
  const container = useContext(PopoverContainer);
  return (
    <RadixPopover.Portal container={container ?? undefined}>
      <RadixPopover.Content
        ref={ref}
        align={align}
        sideOffset={sideOffset}
        className={mergeClassNames("z-50 outline-none", className)}
        {...props}
      />
    </RadixPopover.Portal>
  );
});
