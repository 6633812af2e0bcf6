import { forwardRef } from "react";
import { mergeClassNames } from "@/lib/class-names";

export interface SwitchProps {
  checked: boolean;
  onCheckedChange: (next: boolean) => void;
  label: string;
  disabled?: boolean;
  className?: string;
}

export const Switch = forwardRef<HTMLButtonElement, SwitchProps>(function Switch(
  { checked, onCheckedChange, label, disabled = false, className },
  ref,
) {
  return (
    <button
      ref={ref}
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onCheckedChange(!checked)}
      className={mergeClassNames(
        "ui-focus-ring flex h-control-xs w-control-lg shrink-0 items-center rounded-ui-lg border p-ui-0 transition-colors duration-ui-fast disabled:cursor-not-allowed disabled:opacity-ui-disabled",
        checked ? "justify-end border-action-brand bg-action-brand" : "justify-start border-border bg-yorl-muted",
        className,
      )}
    >
      <span aria-hidden="true" className="size-ui-4 rounded-full bg-content-primary shadow-button" />
    </button>
  );
});
