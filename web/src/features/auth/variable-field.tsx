// One credential field of the authentication forms: a label above a {{variable}}-aware input.
// Secrets are masked, variables made from them are made sensitive, and a credential that
// names a variable whose value is kept in the clear says so, with a way to open that variable.
// What is typed stays in the field until the typing pauses (or anything acts on the record):
// writing the record redraws the whole form and what it derives from the credential, which
// for every key took longer than an auto-typing password manager's keys come.
import { useId, useMemo, type ReactNode } from "react";
import {
  SecretInput,
  usePendingText,
  useVariableActions,
  VariableActionsProvider,
  VariableInput,
  type VariableActions,
} from "@/fields";
import { Button, FIELD_LABEL } from "@/ui";
import { plainVariablesIn } from "./editor-rules";

export const ENCRYPTED_VARIABLE_HINT = "Use an encrypted variable for credentials. ";

export interface VariableFieldProps {
  label: string;
  value: string;
  placeholder?: string;
  secret?: boolean;
  /** Suggest only sensitive variables, and make new ones sensitive. */
  secretVariablesOnly?: boolean;
  variableActions?: VariableActions;
  /** Shown after the label, such as "optional". */
  labelNote?: ReactNode;
  onChange(text: string): void;
  /** Rewrites a keystroke's text, given what the field showed before it (a pasted prefix dropped). */
  edit?: (previous: string, next: string) => string;
}

/** The actions a credential field hands its input: new variables are sensitive, suggestions too when asked. */
function credentialActions(actions: VariableActions, onlySensitive: boolean): VariableActions {
  return {
    definitions: onlySensitive ? actions.definitions.filter((variable) => variable.sensitive) : actions.definitions,
    onOpenVariable: actions.onOpenVariable,
    onCreateMissingVariable: (name, kind) => actions.onCreateMissingVariable(name, kind, true),
  };
}

export function VariableField({
  label,
  value,
  placeholder,
  secret = false,
  secretVariablesOnly = false,
  variableActions,
  labelNote,
  onChange,
  edit,
}: VariableFieldProps) {
  const typed = usePendingText(value, onChange);
  const surrounding = useVariableActions();
  const actions = variableActions ?? surrounding;
  const id = useId();
  const noteId = `${id}-note`;
  const guarded = secret || secretVariablesOnly;
  const own = useMemo(
    () => (actions && guarded ? credentialActions(actions, secretVariablesOnly) : actions),
    [actions, guarded, secretVariablesOnly],
  );
  // Derived from the written value, so it follows the typing once it pauses.
  const plain = useMemo(
    () => (guarded && actions ? plainVariablesIn(value, actions.definitions) : []),
    [guarded, actions, value],
  );
  const inputProps = {
    id,
    "aria-label": label,
    "aria-describedby": plain.length > 0 ? noteId : undefined,
    value: typed.text,
    placeholder,
    spellCheck: false,
    autoComplete: "off",
    onValueChange: (text: string) => typed.change(edit ? edit(typed.text, text) : text),
    onBlur: typed.onBlur,
    onKeyDown: typed.onKeyDown,
  };
  const input = secret ? <SecretInput {...inputProps} /> : <VariableInput {...inputProps} />;
  return (
    <div className="flex min-w-0 flex-col gap-ui-1">
      <label htmlFor={id} className={FIELD_LABEL}>
        {label}
        {labelNote !== undefined && <span className="ml-ui-1 font-normal text-content-tertiary">{labelNote}</span>}
      </label>
      {own ? <VariableActionsProvider value={own}>{input}</VariableActionsProvider> : input}
      {plain.length > 0 && (
        <p id={noteId} role="status" className="flex flex-wrap items-center gap-ui-1 text-ui-xs text-accent-orange">
          {ENCRYPTED_VARIABLE_HINT}
          {plain.map((variable) => (
            <Button
              key={variable.id}
              type="button"
              variant="ghost"
              size="xs"
              className="font-code"
              onClick={() => actions?.onOpenVariable(variable.id)}
            >
              {`{{${variable.name}}}`}
            </Button>
          ))}
        </p>
      )}
    </div>
  );
}
