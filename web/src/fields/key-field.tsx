// The name of a key-value row, with its validation message and the common names it may complete to.
import { useState, type KeyboardEvent, type RefObject } from "react";
import { mergeClassNames } from "@/lib/class-names";
import type { KeyValueEditorProps } from "./key-value-editor-props";
import { keySuggestionsFor, type EditorRow } from "./key-value-rows";
import { TemplateInput } from "./template-input";
import { usePendingText } from "./use-pending-text";

export function KeyField<R extends EditorRow>({
  row,
  props,
  keyRef,
  valueRef,
  onChange,
}: {
  row: R;
  props: KeyValueEditorProps<R>;
  keyRef: (element: HTMLInputElement | null) => void;
  valueRef: RefObject<HTMLInputElement | null>;
  onChange: (patch: Partial<R>) => void;
}) {
  const { keyLabel, isKeyValid, validationMessage } = props;
  const [keyFocused, setKeyFocused] = useState(false);
  const [suggestionsOpen, setSuggestionsOpen] = useState(false);
  const [highlight, setHighlight] = useState(-1);
  const typed = usePendingText(row.key, (key) => onChange({ key } as Partial<R>), props.holdTyping === true);
  const keyValid = isKeyValid ? isKeyValid(typed.text) : true;
  const keyLocked = row.readOnly === true || row.keyReadOnly === true;
  const suggestions =
    suggestionsOpen && keyFocused && !keyLocked ? keySuggestionsFor(typed.text, props.keySuggestions, keyValid) : [];
  const listId = `suggestions-${row.id}`;

  const takeSuggestion = (name: string) => {
    typed.drop();
    onChange({ key: name, enabled: true } as Partial<R>);
    setSuggestionsOpen(false);
    setHighlight(-1);
  };

  const onKeyKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    // Enter on a highlighted suggestion takes it instead of what was typed.
    if (!(event.key === "Enter" && suggestions[highlight] !== undefined)) typed.onKeyDown(event);
    if (suggestions.length === 0) {
      if (event.key === "Enter") {
        event.preventDefault();
        valueRef.current?.focus();
      }
      return;
    }
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      setHighlight((current) => (current + step + suggestions.length) % suggestions.length);
    } else if (event.key === "Escape") {
      event.preventDefault();
      setSuggestionsOpen(false);
    } else if (event.key === "Enter") {
      event.preventDefault();
      const chosen = suggestions[highlight];
      if (chosen !== undefined) takeSuggestion(chosen);
      else {
        setSuggestionsOpen(false);
        valueRef.current?.focus();
      }
    }
  };

  return (
    <div className="relative min-w-0 flex-1">
      <TemplateInput
        ref={keyRef}
        value={typed.text}
        onValueChange={(key) => {
          setSuggestionsOpen(true);
          setHighlight(-1);
          typed.change(key);
        }}
        aria-label={row.key === "" ? `${keyLabel} name` : `Name of ${row.key}`}
        placeholder={props.keyPlaceholder}
        readOnly={keyLocked}
        invalid={!keyValid}
        role={props.keySuggestions ? "combobox" : undefined}
        aria-expanded={props.keySuggestions ? suggestions.length > 0 : undefined}
        aria-controls={suggestions.length > 0 ? listId : undefined}
        aria-describedby={!keyValid && keyFocused ? `${row.id}-validation` : undefined}
        onFocus={() => setKeyFocused(true)}
        onBlur={() => {
          typed.onBlur();
          setKeyFocused(false);
          setSuggestionsOpen(false);
        }}
        onKeyDown={onKeyKeyDown}
        className={props.keyTextClassName ?? "text-action-brand"}
      />
      {!keyValid && keyFocused && validationMessage && (
        <div
          id={`${row.id}-validation`}
          role="tooltip"
          className="absolute left-0 top-full z-40 mt-ui-1 w-validation-popover rounded-ui-md border border-accent-red bg-yorl-overlay p-ui-2 text-ui-xs text-accent-red shadow-popover"
        >
          {validationMessage}
        </div>
      )}
      {suggestions.length > 0 && (
        <ul
          id={listId}
          role="listbox"
          aria-label={`Common ${keyLabel}s`}
          className="absolute left-0 top-full z-40 mt-ui-1 min-w-full rounded-ui-md border border-border-default bg-yorl-overlay p-ui-1 shadow-popover"
        >
          {suggestions.map((suggestion, index) => (
            <li
              key={suggestion}
              role="option"
              aria-selected={index === highlight}
              onMouseDown={(event) => {
                event.preventDefault();
                takeSuggestion(suggestion);
              }}
              className={mergeClassNames(
                "cursor-pointer rounded-ui-sm px-ui-2 py-ui-1 text-ui-sm",
                index === highlight && "bg-yorl-highlight",
              )}
            >
              {suggestion}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
