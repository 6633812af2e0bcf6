import { ChevronDown, ChevronUp, Regex, X } from "lucide-react";
import type { RefObject } from "react";
import { Button } from "@/ui";
import { FIND_BAR_ATTRIBUTE } from "./find";

export interface ResponseFindBarProps {
  regularExpression?: boolean;
  onToggleRegex?: () => void;
  value: string;
  count: number;
  index: number;
  inputRef?: RefObject<HTMLInputElement | null>;
  onValueChange: (value: string) => void;
  onPrevious: () => void;
  onNext: () => void;
  onClose: () => void;
}

export function findCounter(value: string, count: number, index: number): string {
  if (value === "") return "0/0";
  return `${count === 0 ? 0 : index + 1}/${count}`;
}

export function ResponseFindBar({
  regularExpression = false,
  onToggleRegex,
  value,
  count,
  index,
  inputRef,
  onValueChange,
  onPrevious,
  onNext,
  onClose,
}: ResponseFindBarProps) {
  const wrapped = count === 0 ? 0 : ((index % count) + count) % count;
  return (
    <div
      {...{ [FIND_BAR_ATTRIBUTE]: "" }}
      className="flex items-center gap-ui-1 border-b border-border-subtle bg-yorl-elevated px-ui-3 py-ui-1"
    >
      <input
        ref={inputRef}
        aria-label="Find in response"
        placeholder="Find in response"
        value={value}
        spellCheck={false}
        onChange={(event) => onValueChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.preventDefault();
            onClose();
          } else if (event.key === "Enter") {
            event.preventDefault();
            if (event.shiftKey) onPrevious();
            else onNext();
          }
        }}
        className="h-control-sm min-w-0 flex-1 rounded-ui-md border border-border-subtle bg-yorl-surface px-ui-2 text-ui-sm text-content-primary outline-none"
      />
      {onToggleRegex && (
        <Button
          type="button"
          variant="ghost"
          size="icon"
          aria-label="Use regular expression"
          aria-pressed={regularExpression}
          title=".*"
          onClick={onToggleRegex}
          className={regularExpression ? "text-action-brand" : undefined}
        >
          <Regex aria-hidden="true" className="size-ui-3" />
        </Button>
      )}
      <span aria-live="polite" className="min-w-ui-10 text-center font-code text-ui-xs text-content-tertiary">
        {findCounter(value, count, wrapped)}
      </span>
      <Button
        type="button"
        variant="ghost"
        size="icon"
        aria-label="Previous match"
        disabled={count === 0}
        onClick={onPrevious}
      >
        <ChevronUp aria-hidden="true" className="size-ui-3" />
      </Button>
      <Button type="button" variant="ghost" size="icon" aria-label="Next match" disabled={count === 0} onClick={onNext}>
        <ChevronDown aria-hidden="true" className="size-ui-3" />
      </Button>
      <Button type="button" variant="ghost" size="icon" aria-label="Close find" onClick={onClose}>
        <X aria-hidden="true" className="size-ui-3" />
      </Button>
    </div>
  );
}
