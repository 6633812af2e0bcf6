// The kit's secret input with {{variable}} templates: they stay readable while the literal text
// around them is hidden.
import { forwardRef } from "react";
import { SecretInput as MaskedInput } from "@/ui";
import { VariableInput, type VariableInputProps } from "./variable-input";

export interface SecretInputProps extends Omit<VariableInputProps, "masked"> {
  /** Allows {{variable}} templates (and their popover); off gives a plain password field. */
  templates?: boolean;
}

export const SecretInput = forwardRef<HTMLInputElement, SecretInputProps>(function SecretInput(
  { templates = true, className, onValueChange, value, ...rest },
  ref,
) {
  if (!templates) {
    return (
      <MaskedInput
        ref={ref}
        {...rest}
        className={className}
        value={value}
        onChange={(event) => onValueChange(event.target.value)}
      />
    );
  }
  return (
    <MaskedInput
      aria-label={rest["aria-label"]}
      className={className}
      value={value}
      field={(masked) => (
        <VariableInput ref={ref} {...rest} value={value} onValueChange={onValueChange} masked={masked} />
      )}
    />
  );
});
