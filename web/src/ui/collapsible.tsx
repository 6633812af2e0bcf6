import type { CSSProperties, ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";

export interface CollapsibleProps {
  open: boolean;
  orientation: "vertical" | "horizontal";
  style?: CSSProperties;
  className?: string;
  children: ReactNode;
}

/** Children stay mounted while closed, so their state survives; they are inert and hidden. */
export function Collapsible({ open, orientation, style, className, children }: CollapsibleProps) {
  return (
    <div
      data-open={open ? "true" : "false"}
      data-orientation={orientation}
      aria-hidden={open ? undefined : true}
      inert={!open}
      style={style}
      className={mergeClassNames("ui-collapsible motion-reduce:transition-none", className)}
    >
      <div className="ui-collapsible-content">{children}</div>
    </div>
  );
}
