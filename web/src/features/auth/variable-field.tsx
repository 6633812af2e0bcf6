// One credential field of the authentication forms: a label above a {{variable}}-aware input.
// Secrets are masked, variables made from them are made sensitive, and a credential that
// names a variable whose value is kept in the clear says so, with a way to open that variable.
import { useId, useMemo, type ReactNode } from "react";
import {
  SecretInput,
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
}: VariableFieldProps) {
  const surrounding = useVariableActions();
  const actions = variableActions ?? surrounding;
  const id = useId();
  const noteId = `${id}-note`;
  const guarded = secret || secretVariablesOnly;
  const own = useMemo(
    () => (actions && guarded ? credentialActions(actions, secretVariablesOnly) : actions),
    [actions, guarded, secretVariablesOnly],
  );
  const plain = guarded && actions ? plainVariablesIn(value, actions.definitions) : [];
  const inputProps = {
    id,
    "aria-label": label,
    "aria-describedby": plain.length > 0 ? noteId : undefined,
    value,
    placeholder,
    spellCheck: false,
    autoComplete: "off",
    onValueChange: onChange,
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
