// A masked input for secrets with reveal and copy. It keeps {{variable}} templates readable
// while the literal text around them is hidden.
import { Check, Copy } from "lucide-react";
import { forwardRef, useEffect, useRef, useState } from "react";
import { Button, RevealButton } from "@/ui";
import { VariableInput, type VariableInputProps } from "./variable-input";

export const COPY_CONFIRM_MS = 1_800;
export const CLIPBOARD_UNAVAILABLE = "Clipboard unavailable. Reveal and select the value to copy it.";

export interface SecretInputProps extends Omit<VariableInputProps, "masked"> {
  /** Allows {{variable}} templates (and their popover); off gives a plain password field. */
  templates?: boolean;
}

export const SecretInput = forwardRef<HTMLInputElement, SecretInputProps>(function SecretInput(
  { templates = true, className, ...props },
  ref,
) {
  const [revealed, setRevealed] = useState(false);
  const [copied, setCopied] = useState(false);
  const [copyError, setCopyError] = useState("");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const label = props["aria-label"] ?? "secret";
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const copy = () => {
    navigator.clipboard.writeText(props.value).then(
      () => {
        setCopyError("");
        setCopied(true);
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPY_CONFIRM_MS);
      },
      () => setCopyError(CLIPBOARD_UNAVAILABLE),
    );
  };

  const { onValueChange, value, ...rest } = props;
  return (
    <div className={className ?? "flex min-w-0 flex-1 flex-col gap-ui-1"}>
      <div className="flex min-w-0 items-center gap-ui-1">
        {templates ? (
          <VariableInput ref={ref} {...rest} value={value} onValueChange={onValueChange} masked={!revealed} />
        ) : (
          <input
            ref={ref}
            {...rest}
            type={revealed ? "text" : "password"}
            value={value}
            spellCheck={false}
            autoComplete="off"
            onChange={(event) => onValueChange(event.target.value)}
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
