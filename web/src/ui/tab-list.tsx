import { useRef, type KeyboardEvent, type ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Button } from "./button";

export interface TabOption {
  value: string;
  label: ReactNode;
  disabled?: boolean;
  title?: string;
}

export interface TabListProps {
  value: string;
  options: readonly TabOption[];
  onValueChange: (value: string) => void;
  label: string;
  id: string;
  panelId: string;
  className?: string;
}

export function TabList({ value, options, onValueChange, label, id, panelId, className }: TabListProps) {
  const tabRefs = useRef<(HTMLButtonElement | null)[]>([]);

  // Selection follows focus; disabled tabs are skipped in the direction of travel.
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const count = options.length;
    let start: number;
    let step: 1 | -1;
    switch (event.key) {
      case "ArrowRight":
        start = index + 1;
        step = 1;
        break;
      case "ArrowLeft":
        start = index - 1;
        step = -1;
        break;
      case "Home":
        start = 0;
        step = 1;
        break;
      case "End":
        start = count - 1;
        step = -1;
        break;
      default:
        return;
    }
    event.preventDefault();
    for (let tries = 0, at = start; tries < count; tries += 1, at += step) {
      const target = ((at % count) + count) % count;
      const option = options[target];
      if (option && !option.disabled) {
        tabRefs.current[target]?.focus();
        onValueChange(option.value);
        return;
      }
    }
  };

  return (
    <div
      role="tablist"
      aria-label={label}
      className={mergeClassNames(
        "flex min-w-0 max-w-full gap-ui-1 overflow-x-auto rounded-ui-md bg-yorl-surface p-ui-1",
        className,
      )}
    >
      {options.map((option, index) => {
        const selected = option.value === value;
        return (
          <Button
            key={option.value}
            ref={(element) => {
              tabRefs.current[index] = element;
            }}
            type="button"
            variant="ghost"
            size="sm"
            weight="normal"
            id={`${id}-${option.value}`}
            role="tab"
            aria-selected={selected}
            aria-controls={panelId}
            disabled={option.disabled}
            title={option.title}
            tabIndex={selected ? 0 : -1}
            onClick={() => onValueChange(option.value)}
            onKeyDown={(event) => onKeyDown(event, index)}
            className={selected ? "bg-yorl-highlight text-action-brand" : "text-content-tertiary"}
          >
            {option.label}
          </Button>
        );
      })}
    </div>
  );
}
