import { mergeClassNames } from "@/lib/class-names";

export interface SegmentedSwitchOption<T extends string> {
  value: T;
  label: string;
}

export interface SegmentedSwitchProps<T extends string> {
  value: T;
  options: readonly SegmentedSwitchOption<T>[];
  onValueChange: (value: T) => void;
  /** The name of the group, for assistive technology. */
  label: string;
  className?: string;
}

/**
 * A few options side by side, one of them on: each a button pressed while it is the value, so
 * that Tab reaches each and Space or Enter chooses it.
 */
export function SegmentedSwitch<T extends string>({
  value,
  options,
  onValueChange,
  label,
  className,
}: SegmentedSwitchProps<T>) {
  return (
    <span role="group" aria-label={label} className={mergeClassNames("flex gap-ui-1", className)}>
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          aria-pressed={value === option.value}
          onClick={() => onValueChange(option.value)}
          className={mergeClassNames(
            "ui-focus-ring rounded-ui-sm px-ui-2 text-ui-xs",
            value === option.value ? "bg-yorl-highlight text-content-primary" : "text-content-tertiary",
          )}
        >
          {option.label}
        </button>
      ))}
    </span>
  );
}
