import { Check } from "lucide-react";
import { forwardRef, type ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";

export interface CheckboxProps {
  checked: boolean;
  onCheckedChange: (next: boolean) => void;
  label: ReactNode;
  disabled?: boolean;
  hideLabel?: boolean;
  className?: string;
}

export const Checkbox = forwardRef<HTMLButtonElement, CheckboxProps>(function Checkbox(
  { checked, onCheckedChange, label, disabled = false, hideLabel = false, className },
  ref,
) {
  return (
    <button
      ref={ref}
      type="button"
      role="checkbox"
      aria-checked={checked}
      disabled={disabled}
      onClick={() => onCheckedChange(!checked)}
      className={mergeClassNames(
        "ui-focus-ring inline-flex items-center gap-ui-2 rounded-ui-md text-ui-sm text-content-secondary hover:text-content-primary disabled:cursor-not-allowed disabled:opacity-ui-disabled",
        className,
      )}
    >
      <span
        aria-hidden="true"
        className={mergeClassNames(
          "flex size-control-xs shrink-0 items-center justify-center rounded-ui-md border",
          checked
            ? "border-action-brand bg-action-brand text-content-primary"
            : "border-border bg-yorl-surface text-transparent",
        )}
      >
        <Check className="size-ui-3" />
      </span>
      <span className={hideLabel ? "sr-only" : undefined}>{label}</span>
    </button>
  );
});
