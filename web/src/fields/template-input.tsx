// A text field whose {{variables}} stand out: a transparent input lies over a copy of its text
// that cannot be clicked and scrolls with it.
import { forwardRef, useRef, useState, type InputHTMLAttributes, type ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { templateSegments } from "@/model/templates";

export interface TemplateInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange"> {
  value: string;
  onValueChange: (value: string) => void;
  /** The coloured copy of the value; {{variable}} highlighting when absent. */
  highlight?: (value: string) => ReactNode;
  /** Shows every plain character as a dot, keeping templates readable. */
  masked?: boolean;
  invalid?: boolean;
  code?: boolean;
}

export function highlightTemplates(text: string, mask = false): ReactNode {
  return templateSegments(text, mask).map((segment, index) =>
    segment.variable ? (
      <span key={index} className="text-accent-orange italic">
        {segment.text}
      </span>
    ) : (
      <span key={index}>{segment.text}</span>
    ),
  );
}

export const TemplateInput = forwardRef<HTMLInputElement, TemplateInputProps>(function TemplateInput(
  { value, onValueChange, highlight, masked = false, invalid = false, code = false, className, onScroll, ...props },
  ref,
) {
  const copy = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState(0);
  const font = code ? "font-code text-ui-code" : "font-ui text-ui-sm";
  return (
    <div
      className={mergeClassNames(
        "relative flex h-control-md min-w-0 flex-1 items-center rounded-ui-md border bg-yorl-elevated",
        invalid ? "border-accent-red" : "border-border-subtle",
        className,
      )}
    >
      <div
        ref={copy}
        aria-hidden="true"
        className={mergeClassNames(
          "pointer-events-none absolute inset-0 flex items-center overflow-hidden whitespace-pre px-ui-2 text-content-primary",
          font,
        )}
      >
        <span style={{ transform: `translateX(${-scroll}px)` }}>
          {highlight ? highlight(value) : highlightTemplates(value, masked)}
        </span>
      </div>
      <input
        ref={ref}
        {...props}
        value={value}
        aria-invalid={invalid || undefined}
        spellCheck={false}
        onChange={(event) => onValueChange(event.target.value)}
        onScroll={(event) => {
          setScroll(event.currentTarget.scrollLeft);
          onScroll?.(event);
        }}
        onSelect={(event) => setScroll(event.currentTarget.scrollLeft)}
        className={mergeClassNames(
          "relative h-full w-full min-w-0 bg-transparent px-ui-2 text-transparent caret-content-primary outline-none placeholder:text-content-tertiary",
          font,
        )}
      />
    </div>
  );
});
