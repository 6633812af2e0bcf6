import { Check, ChevronDown } from "lucide-react";
import { useId, useRef, type KeyboardEvent, type ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Popover, PopoverContent, PopoverTrigger } from "./popover";
import { useTabState } from "./tab-state";

export interface SelectOption {
  value: string;
  label: ReactNode;
  icon?: ReactNode;
}

export interface SelectProps {
  value: string;
  /** Never empty. */
  options: readonly SelectOption[];
  onValueChange: (value: string) => void;
  label: string;
  muted?: boolean;
  size?: "sm" | "lg";
  className?: string;
}

const wrap = (index: number, count: number) => ((index % count) + count) % count;

export function Select({ value, options, onValueChange, label, muted = false, size = "sm", className }: SelectProps) {
  // Remembered per tab and label, so an open menu is open again when the user comes back.
  const [open, setOpen] = useTabState(`select.${label}`, false);
  const listId = useId();
  const optionRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const pendingFocus = useRef<number | null>(null);
  const found = options.findIndex((option) => option.value === value);
  const selectedIndex = found < 0 ? 0 : found;
  const selected = options[selectedIndex];

  const focusOption = (index: number) => {
    requestAnimationFrame(() => optionRefs.current[index]?.focus());
  };

  const onTriggerKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    const target = wrap(selectedIndex + (event.key === "ArrowDown" ? 1 : -1), options.length);
    if (open) {
      focusOption(target);
    } else {
      pendingFocus.current = target;
      setOpen(true);
    }
  };

  const onOptionKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    let target: number;
    switch (event.key) {
      case "ArrowDown":
        target = wrap(index + 1, options.length);
        break;
      case "ArrowUp":
        target = wrap(index - 1, options.length);
        break;
      case "Home":
        target = 0;
        break;
      case "End":
        target = options.length - 1;
        break;
      default:
        return;
    }
    event.preventDefault();
    focusOption(target);
  };

  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger
        role="combobox"
        aria-label={label}
        aria-expanded={open}
        aria-controls={listId}
        aria-haspopup="listbox"
        onKeyDown={onTriggerKeyDown}
        className={mergeClassNames(
          "ui-focus-ring flex min-w-0 items-center justify-between gap-ui-2 border border-border-subtle bg-yorl-elevated px-ui-2 font-ui text-ui-sm text-content-secondary transition-colors duration-ui-fast hover:bg-yorl-highlight hover:text-content-primary",
          size === "lg" ? "h-control-lg rounded-ui-lg" : "h-control-sm rounded-ui-sm",
          muted && "opacity-ui-inactive",
          className,
        )}
      >
        <span className="flex min-w-0 items-center gap-ui-2">
          {selected?.icon}
          <span className="truncate">{selected?.label}</span>
        </span>
        <ChevronDown
          aria-hidden="true"
          className={mergeClassNames("size-ui-3 shrink-0 transition-transform duration-ui-fast", open && "rotate-180")}
        />
      </PopoverTrigger>
      <PopoverContent
        side="bottom"
        align="start"
        sideOffset={4}
        className="ui-select-options z-50 overflow-hidden rounded-ui-md border border-border-default bg-yorl-overlay p-ui-1 shadow-popover"
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          focusOption(pendingFocus.current ?? selectedIndex);
          pendingFocus.current = null;
        }}
      >
        <div id={listId} role="listbox" aria-label={label}>
          {options.map((option, index) => {
            const isSelected = index === found;
            return (
              <button
                key={option.value}
                ref={(element) => {
                  optionRefs.current[index] = element;
                }}
                type="button"
                role="option"
                aria-selected={isSelected}
                onKeyDown={(event) => onOptionKeyDown(event, index)}
                onClick={() => {
                  onValueChange(option.value);
                  setOpen(false);
                }}
                className={mergeClassNames(
                  "ui-focus-ring flex h-control-sm w-full items-center justify-between gap-ui-3 whitespace-nowrap rounded-ui-sm px-ui-2 font-ui text-ui-sm text-content-secondary transition-colors duration-ui-fast hover:bg-yorl-highlight hover:text-content-primary",
                  isSelected && "bg-yorl-highlight text-content-primary",
                )}
              >
                <span className="flex min-w-0 items-center gap-ui-2">
                  {option.icon}
                  <span className="truncate">{option.label}</span>
                </span>
                {isSelected && <Check aria-hidden="true" className="size-ui-3 shrink-0 text-action-brand" />}
              </button>
            );
          })}
        </div>
      </PopoverContent>
    </Popover>
  );
}
