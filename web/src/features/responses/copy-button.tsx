import { Check, Copy } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "@/ui";

const COPIED_MS = 1_800;

export interface CopyButtonProps {
  value?: string;
  label: string;
  /** Computes the text on click, for text too large to keep around. */
  getValue?: () => string;
  compact?: boolean;
}

/** Copies to the clipboard and says so for a moment; a clipboard refusal is ignored. */
export function CopyButton({ value, label, getValue, compact = false }: CopyButtonProps) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), COPIED_MS);
    return () => window.clearTimeout(timer);
  }, [copied]);
  const disabled = (value === undefined || value === "") && !getValue;
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(getValue ? getValue() : (value ?? ""));
      setCopied(true);
    } catch {
      // The clipboard may be refused (no focus, no permission); nothing to tell the user.
    }
  };
  return (
    <Button
      type="button"
      variant="ghost"
      size="xs"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={() => void copy()}
    >
      {copied ? <Check aria-hidden="true" className="size-ui-3" /> : <Copy aria-hidden="true" className="size-ui-3" />}
      {!compact && (copied ? "Copied" : "Copy")}
    </Button>
  );
}
