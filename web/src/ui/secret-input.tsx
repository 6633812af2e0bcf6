// A masked input for secrets with reveal and copy: a password field until the user reveals it,
// and a copy button that needs no reveal. A caller with a field of its own (one that keeps
// {{variable}} templates readable while hiding the text around them) hands it in and keeps the
// two buttons.
import { Check, Copy } from "lucide-react";
import { forwardRef, useEffect, useRef, useState, type InputHTMLAttributes, type ReactNode } from "react";
import { useSharedRef } from "@/lib/shared-ref";
import { Button } from "./button";
import { RevealButton } from "./reveal-button";

export const COPY_CONFIRM_MS = 1_800;
export const CLIPBOARD_UNAVAILABLE = "Clipboard unavailable. Reveal and select the value to copy it.";

export interface SecretInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "value"> {
  /** The secret; without it the password input keeps its own text (`defaultValue`), which copy takes. */
  value?: string;
  /** Draws the field instead of the password input; `masked` is true until the user reveals it. */
  field?: (masked: boolean) => ReactNode;
}

export const SecretInput = forwardRef<HTMLInputElement, SecretInputProps>(function SecretInput(
  { field, className, value, ...props },
  ref,
) {
  const [revealed, setRevealed] = useState(false);
  const [copied, setCopied] = useState(false);
  const [copyError, setCopyError] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const inputRef = useSharedRef(input, ref);
  const label = props["aria-label"] ?? "secret";
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const copy = () => {
    navigator.clipboard.writeText(value ?? input.current?.value ?? "").then(
      () => {
        setCopyError("");
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPY_CONFIRM_MS);
      },
      () => setCopyError(CLIPBOARD_UNAVAILABLE),
    );
  };

  return (
    <div className={className ?? "flex min-w-0 flex-1 flex-col gap-ui-1"}>
      <div className="flex min-w-0 items-center gap-ui-1">
        {field ? (
          field(!revealed)
        ) : (
          <input
            ref={inputRef}
            {...props}
            type={revealed ? "text" : "password"}
            value={value}
            spellCheck={false}
            autoComplete="off"
            className="h-control-md min-w-0 flex-1 rounded-ui-md border border-border-subtle bg-yorl-elevated px-ui-2 font-code text-ui-code text-content-primary outline-none"
          />
        )}
        <RevealButton revealed={revealed} onToggle={() => setRevealed((current) => !current)} what={label} withTitle />
        <Button
          type="button"
          variant="ghost"
          size="icon"
          aria-label={`Copy ${label}`}
          title={`Copy ${label}`}
          onClick={copy}
        >
          {copied ? (
            <Check aria-hidden="true" className="size-ui-3 text-accent-emerald" />
          ) : (
            <Copy aria-hidden="true" className="size-ui-3" />
          )}
        </Button>
      </div>
      {copyError !== "" && (
        <p role="status" className="text-ui-xs text-accent-red">
          {copyError}
        </p>
      )}
    </div>
  );
});
