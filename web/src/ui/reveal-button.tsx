import { Eye, EyeOff } from "lucide-react";
import { Button } from "./button";

export type RevealButtonProps = {
  /** Whether the value is shown in the clear now. */
  readonly revealed: boolean;
  readonly onToggle: () => void;
  /** What is hidden, as the label names it: "Reveal {what}" / "Hide {what}". */
  readonly what: string;
  /** Also show the label as a tooltip. */
  readonly withTitle?: boolean;
  readonly large?: boolean;
  readonly className?: string;
};

/** The eye toggle beside every masked value: one label pattern and one pressed state everywhere. */
export function RevealButton({
  revealed,
  onToggle,
  what,
  withTitle = false,
  large = false,
  className,
}: RevealButtonProps) {
  const label = `${revealed ? "Hide" : "Reveal"} ${what}`;
  const icon = large ? "size-ui-4" : "size-ui-3";
  return (
    <Button
      type="button"
      variant="ghost"
      size="icon"
      aria-label={label}
      aria-pressed={revealed}
      title={withTitle ? label : undefined}
      onClick={onToggle}
      className={className}
    >
      {revealed ? <EyeOff aria-hidden="true" className={icon} /> : <Eye aria-hidden="true" className={icon} />}
    </Button>
  );
}
