import { useId, type InputHTMLAttributes } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Input } from "./input";

export interface FormFieldProps extends InputHTMLAttributes<HTMLInputElement> {
  label: string;
  hint?: string;
  /** A masked field for secrets. */
  secret?: boolean;
}

export function FormField({ label, hint, secret = false, className, ...props }: FormFieldProps) {
  const id = useId();
  const hintId = `${id}-hint`;
  const bound = {
    id,
    "aria-label": label,
    "aria-describedby": hint === undefined ? undefined : hintId,
    autoComplete: "off",
    spellCheck: false,
  };
  return (
    <div className={mergeClassNames("min-w-0 space-y-ui-2", className)}>
      <label htmlFor={id} className="block text-ui-xs font-medium text-content-secondary">
        {label}
      </label>
      {secret ? (
        // Masked until the variables feature's secret input with reveal and copy takes over.
        <Input {...props} {...bound} type="password" className="ui-focus-ring font-code" />
      ) : (
        <Input {...props} {...bound} className="ui-focus-ring bg-yorl-elevated font-code" />
      )}
      {hint !== undefined && (
        <p id={hintId} className="text-ui-xs text-content-tertiary">
          {hint}
        </p>
      )}
    </div>
  );
}
