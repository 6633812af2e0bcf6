import { useId, type InputHTMLAttributes, type ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Input } from "./input";
import { SecretInput } from "./secret-input";

/** The label text above a field, for the few places that lay a field out themselves. */
export const FIELD_LABEL = "block text-ui-xs font-medium text-content-secondary";

export interface FieldIds {
  /** The id the label points at: give it to the control. */
  id: string;
  /** The id of the hint, when there is one: the control's aria-describedby. */
  describedBy?: string;
}

export interface FormFieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "children"> {
  label: string;
  hint?: string;
  /** A masked field for secrets, with reveal and copy (the text input only). */
  secret?: boolean;
  /**
   * Any control instead of the text input. A function gets the ids to give it, so the label is
   * bound to it; a plain control names itself (a select with its own label, a group of fields).
   */
  children?: ReactNode | ((ids: FieldIds) => ReactNode);
  /**
   * How the label holds the control: beside it (a div), around it (a label element, so a press on
   * the text reaches the control), or as the legend of a fieldset of several controls.
   */
  shape?: "div" | "label" | "fieldset";
}

/** A labelled field: the label, the control, and the hint below it. */
export function FormField({
  label,
  hint,
  secret = false,
  children,
  shape = "div",
  className,
  ...props
}: FormFieldProps) {
  const own = useId();
  const id = props.id ?? own;
  const hintId = hint === undefined ? undefined : `${id}-hint`;
  const bound = children === undefined || typeof children === "function";
  const control =
    typeof children === "function" ? (
      children({ id, describedBy: hintId })
    ) : children !== undefined ? (
      children
    ) : secret ? (
      <SecretInput
        {...props}
        value={props.value === undefined ? undefined : String(props.value)}
        id={id}
        aria-label={label}
        aria-describedby={hintId}
        autoComplete="off"
        spellCheck={false}
      />
    ) : (
      <Input
        {...props}
        id={id}
        aria-label={label}
        aria-describedby={hintId}
        autoComplete="off"
        spellCheck={false}
        className="ui-focus-ring bg-yorl-elevated font-code"
      />
    );
  const text =
    shape === "fieldset" ? (
      <legend className={FIELD_LABEL}>{label}</legend>
    ) : shape === "div" && bound ? (
      <label htmlFor={id} className={FIELD_LABEL}>
        {label}
      </label>
    ) : (
      <span className={FIELD_LABEL}>{label}</span>
    );
  const Shape = shape;
  return (
    <Shape
      className={mergeClassNames("flex min-w-0 flex-col gap-ui-1", children === undefined && "gap-ui-2", className)}
    >
      {text}
      {control}
      {hint !== undefined && (
        <p id={hintId} className="text-ui-xs text-content-tertiary">
          {hint}
        </p>
      )}
    </Shape>
  );
}
