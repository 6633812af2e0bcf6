import { forwardRef, type HTMLAttributes } from "react";
import { mergeClassNames } from "@/lib/class-names";

function isApplePlatform(): boolean {
  return typeof navigator !== "undefined" && /mac|iphone|ipad|ipod/i.test(navigator.userAgent);
}

const APPLE_LABELS: Record<string, string> = {
  mod: "⌘",
  ctrl: "⌃",
  alt: "⌥",
  shift: "⇧",
  enter: "↵",
  escape: "esc",
  backspace: "⌫",
};

const OTHER_LABELS: Record<string, string> = {
  mod: "Ctrl",
  ctrl: "Ctrl",
  alt: "Alt",
  shift: "Shift",
  enter: "Enter",
  escape: "Esc",
  backspace: "Backspace",
};

const SYMBOLS = new Set(["⌘", "⌃", "⌥", "⇧", "↵", "⌫"]);

/** The label of a key name: Apple's glyphs on Apple systems, words elsewhere. */
export function keyLabel(name: string): string {
  const key = name.toLowerCase();
  const labels = isApplePlatform() ? APPLE_LABELS : OTHER_LABELS;
  return Object.hasOwn(labels, key) ? (labels[key] as string) : name.toUpperCase();
}

export const ShortcutKey = forwardRef<HTMLElement, HTMLAttributes<HTMLElement>>(function ShortcutKey(
  { className, ...props },
  ref,
) {
  return (
    <kbd
      ref={ref}
      className={mergeClassNames(
        "pointer-events-none inline-flex h-control-xs shrink-0 select-none items-center rounded-ui-sm border border-border-subtle bg-yorl-base px-ui-1-5 font-code text-ui-2xs font-normal leading-none text-content-tertiary shadow-button",
        className,
      )}
      {...props}
    />
  );
});

export interface ShortcutHintProps {
  keys: readonly string[];
  className?: string;
  kbdClassName?: string;
  /** For hints inside menu rows: no key cap. */
  plain?: boolean;
}

export function ShortcutHint({ keys, className, kbdClassName, plain = false }: ShortcutHintProps) {
  const labels = keys.map(keyLabel);
  return (
    <span aria-label={labels.join(" + ")} className={mergeClassNames("ml-ui-1 inline-flex shrink-0", className)}>
      <ShortcutKey
        className={mergeClassNames("gap-ui-1", plain && "border-0 bg-transparent px-ui-0 shadow-none", kbdClassName)}
      >
        {labels.map((label, index) => (
          <span key={index} className={SYMBOLS.has(label) ? "font-ui text-ui-sm" : "font-code text-ui-2xs"}>
            {label}
          </span>
        ))}
      </ShortcutKey>
    </span>
  );
}
