// A text input that understands {{variable}} templates: they are drawn highlighted, and with
// variable actions in reach a popover completes the name being typed, tells what a written
// template stands for, or offers to create the variable it names.
import { forwardRef, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { TemplateInput, type TemplateInputProps } from "./template-input";
import type { Variable } from "@/model/workspace";
import { mergeClassNames } from "@/lib/class-names";
import { useSharedRef } from "@/lib/shared-ref";
import { Button, Popover, PopoverAnchor, PopoverContent } from "@/ui";
import { insertVariable, suggestionsFor, templateSpans, tokenAtCaret, type TemplateToken } from "./template-token";
import { useVariableActions, type VariableActions } from "./variable-actions";
import { plainVariableValue, VARIABLE_KIND_LABELS } from "@/model/variables";

export type VariableInputProps = TemplateInputProps;

const HOVER_CLOSE_MS = 200;
const CREATE_CHOICES = [
  ["static", "Create environment variable"],
  ["dynamic-request", "Create dynamic variable"],
] as const;

/** Writes a value the way typing does, so the input's own change handler sees it. */
function writeValue(input: HTMLInputElement, text: string, caret: number) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set;
  setter?.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  input.setSelectionRange(caret, caret);
}

let measureContext: CanvasRenderingContext2D | null | undefined;
function textWidth(text: string, font: string): number {
  if (measureContext === undefined) {
    measureContext = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
  }
  if (!measureContext) return text.length * 7;
  measureContext.font = font;
  return measureContext.measureText(text).width;
}

/** The complete template under a pointer at `clientX`, measured in the input's own font. */
function spanUnderPointer(input: HTMLInputElement, clientX: number): TemplateToken | null {
  const style = getComputedStyle(input);
  const box = input.getBoundingClientRect();
  const x = clientX - box.left - (Number.parseFloat(style.paddingLeft) || 0) + input.scrollLeft;
  const font = style.font || `${style.fontSize} ${style.fontFamily}`;
  for (const span of templateSpans(input.value)) {
    const from = textWidth(input.value.slice(0, span.start), font);
    const to = textWidth(input.value.slice(0, span.end), font);
    if (x >= from && x <= to) return span;
  }
  return null;
}

export const VariableInput = forwardRef<HTMLInputElement, VariableInputProps>(function VariableInput(props, ref) {
  const actions = useVariableActions();
  const enabled = actions !== null && !props.disabled && !props.readOnly;
  if (!enabled) return <TemplateInput ref={ref} {...props} />;
  return <WithPopover ref={ref} {...props} actions={actions} />;
});

/** A close that waits a moment, so the pointer can cross from the input into the popover. */
function useCloseTimer(close: () => void) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const cancelClose = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  const closeSoon = () => {
    cancelClose();
    timer.current = setTimeout(close, HOVER_CLOSE_MS);
  };
  return { cancelClose, closeSoon };
}

const WithPopover = forwardRef<HTMLInputElement, VariableInputProps & { actions: VariableActions }>(
  function WithPopover({ actions, className, ...props }, forwarded) {
    const inputRef = useRef<HTMLInputElement | null>(null);
    const [token, setToken] = useState<TemplateToken | null>(null);
    const [hovered, setHovered] = useState<TemplateToken | null>(null);
    const [dismissed, setDismissed] = useState(false);
    const [highlight, setHighlight] = useState(0);
    const { cancelClose, closeSoon } = useCloseTimer(() => setHovered(null));

    const setRef = useSharedRef(inputRef, forwarded);

    const readCaret = () => {
      const input = inputRef.current;
      if (!input || document.activeElement !== input) return;
      const caret = input.selectionStart ?? input.value.length;
      const next = tokenAtCaret(input.value, caret);
      setToken((current) =>
        current?.start === next?.start && current?.end === next?.end && current?.name === next?.name ? current : next,
      );
    };

    useEffect(() => {
      setDismissed(false);
      setHighlight(0);
    }, [token?.start, token?.name]);

    const shown = token ?? hovered;
    const suggestions = shown && !shown.complete ? suggestionsFor(actions.definitions, shown.name) : [];
    const open = shown !== null && !dismissed && (shown.complete || suggestions.length > 0);

    const choose = (variable: Variable) => {
      const input = inputRef.current;
      if (!input || !token) return;
      const { text, caret } = insertVariable(input.value, token, variable.name.trim());
      writeValue(input, text, caret);
      setToken(null);
      input.focus();
    };

    const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
      if (open && suggestions.length > 0) {
        if (event.key === "ArrowDown" || event.key === "ArrowUp") {
          event.preventDefault();
          const step = event.key === "ArrowDown" ? 1 : -1;
          setHighlight((at) => (at + step + suggestions.length) % suggestions.length);
          return;
        }
        if (event.key === "Enter" || event.key === "Tab") {
          event.preventDefault();
          const chosen = suggestions[highlight] ?? suggestions[0];
          if (chosen) choose(chosen);
          return;
        }
      }
      if (open && event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        setDismissed(true);
        return;
      }
      props.onKeyDown?.(event);
    };

    const onMouseMove = (event: MouseEvent<HTMLDivElement>) => {
      const input = inputRef.current;
      if (!input) return;
      const span = spanUnderPointer(input, event.clientX);
      if (span) {
        cancelClose();
        setHovered((current) => (current?.start === span.start && current.end === span.end ? current : span));
        setDismissed(false);
      } else if (hovered) closeSoon();
    };

    return (
      <Popover
        open={open}
        onOpenChange={(next) => {
          if (!next) {
            setDismissed(true);
            setHovered(null);
          }
        }}
      >
        <PopoverAnchor asChild>
          <div
            className={mergeClassNames("flex min-w-0 flex-1", className)}
            onMouseMove={onMouseMove}
            onMouseLeave={() => hovered && closeSoon()}
          >
            <TemplateInput
              ref={setRef}
              {...props}
              onKeyDown={onKeyDown}
              onKeyUp={(event) => {
                readCaret();
                props.onKeyUp?.(event);
              }}
              onSelect={(event) => {
                readCaret();
                props.onSelect?.(event);
              }}
              onClick={(event) => {
                readCaret();
                props.onClick?.(event);
              }}
              onValueChange={(value) => {
                props.onValueChange(value);
                queueMicrotask(readCaret);
              }}
              onBlur={(event) => {
                setToken(null);
                props.onBlur?.(event);
              }}
            />
          </div>
        </PopoverAnchor>
        {open && shown && (
          <PopoverContent
            side="bottom"
            align="start"
            sideOffset={4}
            onOpenAutoFocus={(event) => event.preventDefault()}
            onCloseAutoFocus={(event) => event.preventDefault()}
            onMouseEnter={cancelClose}
            onMouseLeave={() => hovered && closeSoon()}
            className="ui-variable-popover z-50 overflow-auto rounded-ui-md border border-border-default bg-yorl-overlay p-ui-1 shadow-popover"
          >
            <TokenDetails
              token={shown}
              actions={actions}
              suggestions={suggestions}
              highlight={highlight}
              onChoose={choose}
              onDone={() => {
                setDismissed(true);
                setHovered(null);
              }}
            />
          </PopoverContent>
        )}
      </Popover>
    );
  },
);

function TokenDetails({
  token,
  actions,
  suggestions,
  highlight,
  onChoose,
  onDone,
}: {
  token: TemplateToken;
  actions: VariableActions;
  suggestions: readonly Variable[];
  highlight: number;
  onChoose(variable: Variable): void;
  onDone(): void;
}) {
  if (!token.complete) {
    return (
      <ul role="listbox" aria-label="Variable suggestions" className="flex flex-col">
        {suggestions.map((variable, index) => (
          <li
            key={variable.id}
            role="option"
            aria-selected={index === highlight}
            onMouseDown={(event) => {
              event.preventDefault();
              onChoose(variable);
            }}
            className={mergeClassNames(
              "flex cursor-pointer items-center justify-between gap-ui-3 rounded-ui-sm px-ui-2 py-ui-1 text-ui-sm",
              index === highlight && "bg-yorl-highlight",
            )}
          >
            <span className="truncate font-code">{variable.name}</span>
            <span className="shrink-0 text-ui-2xs text-content-tertiary">{VARIABLE_KIND_LABELS[variable.kind]}</span>
          </li>
        ))}
      </ul>
    );
  }
  const definition = actions.definitions.find((v) => v.name.trim() === token.name);
  if (definition) {
    const plain = plainVariableValue(definition);
    const source =
      definition.kind === "dynamic-request"
        ? "Resolved from a saved request before Send"
        : definition.sensitive
          ? "Encrypted local value"
          : "Static value";
    return (
      <div className="flex flex-col gap-ui-1 p-ui-1 text-ui-sm">
        <span className="font-code text-content-primary">{definition.name}</span>
        <span className="text-ui-xs text-content-tertiary">{source}</span>
        {plain !== undefined && (
          <span className="break-all font-code text-ui-xs">{plain === "" ? "(empty)" : plain}</span>
        )}
        <Button
          type="button"
          size="xs"
          variant="ghost"
          onClick={() => {
            onDone();
            actions.onOpenVariable(definition.id);
          }}
        >
          Go to definition
        </Button>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-ui-1 p-ui-1 text-ui-sm">
      <span>
        <span className="font-code">{`{{${token.name}}}`}</span> is not defined
      </span>
      {CREATE_CHOICES.map(([kind, label]) => (
        <Button
          key={kind}
          type="button"
          size="xs"
          variant="ghost"
          onClick={() => {
            onDone();
            actions.onCreateMissingVariable(token.name, kind, false);
          }}
        >
          {label}
        </Button>
      ))}
    </div>
  );
}
