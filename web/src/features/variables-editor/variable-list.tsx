// The variables of one scope: search, the rows with their inline static values, and the row
// that adds a static variable.
import { Plus, Trash2 } from "lucide-react";
import { useEffect, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import type { Variable } from "@/model/workspace";
import { mergeClassNames } from "@/lib/class-names";
import { Button, Checkbox, Input } from "@/ui";
import { NewStaticRow } from "./new-static-row";
import { SecretInput, usePendingText } from "@/fields";
import { useVariableFilter } from "./use-variable-filter";
import type { ListProps } from "./variable-list-props";
import { VARIABLE_KIND_LABELS } from "@/model/variables";
import { validateVariableName, variableDisplayText } from "./variable-rules";

export function VariableList(props: ListProps) {
  const { list, documents, scope } = props;
  const [adding, setAdding] = useState(false);
  const { shown, controls } = useVariableFilter(list, documents, scope === "workspace");
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-ui-2 p-ui-3">
      <div className="flex items-center gap-ui-2">
        {controls}
        {props.editable && (
          <Button type="button" variant="secondary" size="sm" disabled={props.dirty} onClick={props.onAdd}>
            <Plus aria-hidden="true" className="size-ui-3" />
            Variable
          </Button>
        )}
      </div>
      <ul aria-label="Variable list" className="flex min-h-0 flex-1 flex-col gap-ui-1 overflow-auto">
        {shown.map((variable) => (
          <VariableRow key={variable.id} {...props} variable={variable} />
        ))}
      </ul>
      {props.editable &&
        (adding ? (
          <NewStaticRow {...props} onDone={() => setAdding(false)} />
        ) : (
          <Button type="button" variant="ghost" size="sm" className="self-start" onClick={() => setAdding(true)}>
            <Plus aria-hidden="true" className="size-ui-3" />
            Add static variable
          </Button>
        ))}
    </div>
  );
}

function VariableRow({ variable, ...props }: ListProps & { variable: Variable }) {
  const [confirming, setConfirming] = useState(false);
  const [name, setName] = useState(variable.name);
  useEffect(() => setName(variable.name), [variable.name]);
  const used = props.usagesOf(variable.name).length;
  const inline = props.editable && variable.kind === "static";
  const renamed = { ...variable, name };
  const nameProblem = validateVariableName(renamed, { ...props.context, persisted: variable });
  const commitName = () => {
    const trimmed = name.trim();
    if (nameProblem !== null || trimmed === variable.name.trim()) return;
    props.onChangeList(props.list.map((v) => (v.id === variable.id ? { ...v, name: trimmed } : v)));
  };
  const onNameKey = (event: ReactKeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      commitName();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setName(variable.name);
    }
  };
  return (
    <li
      data-variable-id={variable.id}
      aria-selected={props.selectedId === variable.id}
      onClick={() => props.onSelect(variable.id)}
      className={mergeClassNames(
        "flex items-center gap-ui-2 rounded-ui-md px-ui-2 py-ui-1",
        props.selectedId === variable.id && "bg-yorl-highlight",
      )}
    >
      <Checkbox
        checked={variable.enabled}
        label={`Enable ${variable.name}`}
        hideLabel
        disabled={!props.editable}
        onCheckedChange={(enabled) => props.onToggle(variable, enabled)}
      />
      {inline ? (
        <div className="flex min-w-0 flex-1 items-center gap-ui-2" onClick={(event) => event.stopPropagation()}>
          <Input
            aria-label={`Name of ${variable.name}`}
            aria-invalid={nameProblem !== null || undefined}
            title={nameProblem ?? undefined}
            value={name}
            onChange={(event) => setName(event.target.value)}
            onBlur={commitName}
            onKeyDown={onNameKey}
            className="basis-1/3 font-code"
          />
          <StaticValueField {...props} variable={variable} />
        </div>
      ) : (
        <div className="flex min-w-0 flex-1 flex-col">
          <span className="truncate font-code text-ui-sm">{variable.name}</span>
          <span className="truncate text-ui-xs text-content-tertiary">
            {variableDisplayText(variable, props.documents)}
          </span>
        </div>
      )}
      <span className="shrink-0 text-ui-2xs text-content-tertiary">{VARIABLE_KIND_LABELS[variable.kind]}</span>
      {props.editable && (
        <Button
          type="button"
          variant="ghost"
          size={confirming ? "xs" : "icon"}
          aria-label={confirming ? "Confirm" : `Delete ${variable.name}`}
          title={used > 0 ? `Used by ${used} requests` : "Delete variable"}
          className="text-accent-red"
          onClick={(event) => {
            event.stopPropagation();
            if (confirming) props.onDelete(variable.id);
            else setConfirming(true);
          }}
          onBlur={() => setConfirming(false)}
        >
          {confirming ? "Confirm" : <Trash2 aria-hidden="true" className="size-ui-3" />}
        </Button>
      )}
    </li>
  );
}

/**
 * A static variable's value, typed into: the list it belongs to is written when the typing pauses
 * (or anything acts on the workspace), so that a key redraws this field and not every row of the
 * list and what reads the variables.
 */
function StaticValueField({ variable, ...props }: ListProps & { variable: Variable }) {
  const typed = usePendingText(variable.value ?? "", (value) =>
    props.onChangeList(props.list.map((v) => (v.id === variable.id ? { ...v, value, loaded: true } : v))),
  );
  return variable.sensitive ? (
    <SecretInput
      aria-label={`Value of ${variable.name}`}
      value={typed.text}
      onValueChange={typed.change}
      onBlur={typed.onBlur}
      onKeyDown={typed.onKeyDown}
    />
  ) : (
    <Input
      aria-label={`Value of ${variable.name}`}
      value={typed.text}
      onChange={(event) => typed.change(event.target.value)}
      onBlur={typed.onBlur}
      onKeyDown={typed.onKeyDown}
      className="min-w-0 flex-1 font-code"
    />
  );
}
