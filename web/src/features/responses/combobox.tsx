// A text input with ranked suggestions: options that begin with the input first, then those
// that contain it.
import { Check, X } from "lucide-react";
import { useId, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Button } from "@/ui";

const SHOWN_OPTIONS = 10;

/** The options shown for an input: the exact value left out, stable by rank, at most ten. */
export function rankComboboxOptions(options: readonly string[], value: string, input: string): string[] {
  const needle = input.trim().toLowerCase();
  const ranked: Array<{ option: string; rank: number }> = [];
  for (const option of options) {
    if (option === value) continue;
    const lower = option.toLowerCase();
    const rank = needle === "" || lower.startsWith(needle) ? 0 : lower.includes(needle) ? 1 : -1;
    if (rank >= 0) ranked.push({ option, rank });
  }
  // Array.prototype.sort is stable, so equal ranks keep the options' order.
  return ranked
    .sort((a, b) => a.rank - b.rank)
    .slice(0, SHOWN_OPTIONS)
    .map((entry) => entry.option);
}

export interface ComboboxProps {
  value: string;
  onValueChange: (value: string) => void;
  options: readonly string[];
  label: string;
  placeholder?: string;
  icon?: ReactNode;
  className?: string;
  inputClassName?: string;
  onKeyDown?: (event: KeyboardEvent<HTMLInputElement>) => void;
}

export function Combobox({
  value,
  onValueChange,
  options,
  label,
  placeholder,
  icon,
  className,
  inputClassName,
  onKeyDown,
}: ComboboxProps) {
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listId = useId();
  const shown = rankComboboxOptions(options, value, value);
  const visible = open && shown.length > 0;

  const take = (option: string) => {
    onValueChange(option);
    setOpen(false);
    inputRef.current?.focus();
  };

  const keyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (!open) {
        setOpen(true);
        setHighlight(0);
      } else if (shown.length > 0) {
        const step = event.key === "ArrowDown" ? 1 : -1;
        setHighlight((current) => (((current + step) % shown.length) + shown.length) % shown.length);
      }
      return;
    }
    if (event.key === "Enter" && visible) {
      event.preventDefault();
      take(shown[highlight] ?? shown[0]!);
      return;
    }
    if (event.key === "Escape" && open) {
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
      return;
    }
    onKeyDown?.(event);
  };

  return (
    <div className={mergeClassNames("relative flex min-w-0 items-center gap-ui-1", className)}>
      {icon}
      <input
        ref={inputRef}
        role="combobox"
        aria-label={label}
        aria-expanded={visible}
        aria-controls={listId}
        aria-autocomplete="list"
        value={value}
        placeholder={placeholder}
        spellCheck={false}
        onChange={(event) => {
          onValueChange(event.target.value);
          setOpen(true);
          setHighlight(0);
        }}
        onFocus={() =>
          requestAnimationFrame(() => {
            if (document.activeElement === inputRef.current) setOpen(true);
          })
        }
        onBlur={() => setOpen(false)}
        onKeyDown={keyDown}
        className={mergeClassNames(
          "h-control-sm min-w-0 flex-1 rounded-ui-md border border-border-subtle bg-yorl-elevated px-ui-2 font-code text-ui-sm text-content-primary outline-none placeholder:text-content-tertiary",
          inputClassName,
        )}
      />
      {value !== "" && (
        <Button
          type="button"
          variant="ghost"
          size="icon"
          aria-label={`Clear ${label}`}
          onClick={() => {
            onValueChange("");
            inputRef.current?.focus();
          }}
        >
          <X aria-hidden="true" className="size-ui-3" />
        </Button>
      )}
      {visible && (
        <ul
          id={listId}
          role="listbox"
          aria-label={`${label} suggestions`}
          className="absolute top-full left-0 z-50 mt-ui-1 w-full overflow-hidden rounded-ui-md border border-border-default bg-yorl-overlay p-ui-1 shadow-popover"
        >
          {shown.map((option, index) => (
            <li
              key={option}
              role="option"
              aria-selected={index === highlight}
              // Taken on mouse down, before the input's blur closes the list.
              onMouseDown={(event) => {
                event.preventDefault();
                take(option);
              }}
              className={mergeClassNames(
                "flex cursor-pointer items-center gap-ui-2 truncate rounded-ui-sm px-ui-2 py-ui-1 font-code text-ui-sm",
                index === highlight ? "bg-yorl-highlight text-content-primary" : "text-content-secondary",
              )}
            >
              {option}
            </li>
          ))}
          {options.includes(value) && value !== "" && (
            <li
              role="option"
              aria-selected={false}
              aria-disabled="true"
              className="flex items-center gap-ui-2 px-ui-2 py-ui-1 font-code text-ui-sm text-content-tertiary"
            >
              <Check aria-label="Current value" className="size-ui-3" />
              {value}
            </li>
          )}
        </ul>
      )}
    </div>
  );
}
