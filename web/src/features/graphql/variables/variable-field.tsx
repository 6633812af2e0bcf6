// One variable of the form: a section of nested fields for an input object, a choice for an enum
// or a Boolean, a text field for anything else. Text is turned into a value as it is typed.
import { memo, useState } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Input, Select } from "@/ui";
import { coerceVariableInput, shownVariableText, type VariableHint } from "./variable-hints";

export interface GraphqlVariableFieldProps {
  hint: VariableHint;
  path: readonly string[];
  value: unknown;
  onChange: (path: readonly string[], value: unknown) => void;
  nested?: boolean;
}

const memberOf = (value: unknown, name: string): unknown =>
  typeof value === "object" && value !== null && !Array.isArray(value)
    ? (value as Record<string, unknown>)[name]
    : undefined;

function placeholderOf(hint: VariableHint): string {
  if (hint.shape === "object") return "JSON object";
  if (hint.shape === "list") return "JSON list";
  return hint.defaultValue === undefined ? "Value or {{variable}}" : `Default: ${shownVariableText(hint.defaultValue)}`;
}

function FieldName({ hint }: { hint: VariableHint }) {
  return (
    <span className="flex min-w-0 items-baseline gap-ui-2">
      <span className="font-code text-ui-sm text-syntax-property">
        {hint.name}
        {hint.required ? " *" : ""}
      </span>
      <span className="truncate font-code text-ui-2xs text-content-tertiary">{hint.type}</span>
    </span>
  );
}

/** The typed text while the field has focus, so that "1." or "-" survive until they are numbers. */
function TextVariable({ hint, path, value, onChange }: GraphqlVariableFieldProps) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <Input
      aria-label={`GraphQL variable ${path.join(".")}`}
      placeholder={placeholderOf(hint)}
      spellCheck={false}
      className="h-control-md font-code text-ui-sm"
      value={draft ?? shownVariableText(value)}
      onChange={(event) => {
        setDraft(event.target.value);
        onChange(path, coerceVariableInput(hint, event.target.value));
      }}
      onBlur={() => setDraft(null)}
    />
  );
}

/**
 * A field is drawn again only when its hint, place or value changed (values keep their identity
 * while they hold the same, see sharedValue), not for each key typed into another field.
 */
export const GraphqlVariableField = memo(
  function VariableField(props: GraphqlVariableFieldProps) {
    const { hint, path, value, onChange, nested = false } = props;
    const dotted = path.join(".");
    if (hint.shape === "object" && hint.fields) {
      return (
        <section
          aria-label={`GraphQL input ${dotted}`}
          className={mergeClassNames("flex flex-col gap-ui-2", nested && "border-l border-border-subtle pl-ui-3")}
        >
          <FieldName hint={hint} />
          {hint.fields.map((field) => (
            <GraphqlVariableField
              key={field.name}
              hint={field}
              path={[...path, field.name]}
              value={memberOf(value, field.name)}
              onChange={onChange}
              nested
            />
          ))}
        </section>
      );
    }
    const choices =
      hint.shape === "enum" ? (hint.enumValues ?? []) : hint.shape === "boolean" ? ["true", "false"] : null;
    return (
      <div className="grid grid-cols-[minmax(0,1fr)_minmax(0,2fr)] items-center gap-ui-2" title={hint.description}>
        <FieldName hint={hint} />
        {choices ? (
          <Select
            label={`GraphQL variable ${dotted}`}
            value={typeof value === "string" ? value : typeof value === "boolean" ? String(value) : ""}
            options={[
              {
                value: "",
                label: hint.defaultValue === undefined ? "Unset" : `Default: ${shownVariableText(hint.defaultValue)}`,
              },
              ...choices.map((choice) => ({ value: choice, label: choice })),
            ]}
            onValueChange={(next) => onChange(path, coerceVariableInput(hint, next))}
          />
        ) : (
          <TextVariable {...props} />
        )}
      </div>
    );
  },
  (before, after) =>
    before.hint === after.hint &&
    before.value === after.value &&
    before.onChange === after.onChange &&
    before.nested === after.nested &&
    before.path.join(".") === after.path.join("."),
);
