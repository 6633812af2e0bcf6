import { Lock } from "lucide-react";
import { useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { Button, Checkbox, Input } from "@/ui";
import type { ListProps } from "./variable-list-props";
import { createStaticVariable, savedVariable, validateVariableName } from "./variable-rules";

export function NewStaticRow(props: ListProps & { onDone(): void }) {
  const [variable, setVariable] = useState(() => createStaticVariable());
  const valueRef = useRef<HTMLInputElement>(null);
  const typed = variable.name !== "" || (variable.value ?? "") !== "";
  const problem = validateVariableName(variable, { ...props.context, persisted: undefined });
  const save = () => {
    if (variable.name.trim() === "" || problem !== null) return;
    props.onChangeList([...props.list, savedVariable(variable, props.context.workspace.id, props.scope)]);
    props.onDone();
  };
  const onKey = (event: ReactKeyboardEvent<HTMLElement>) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      props.onDone();
    }
  };
  return (
    <div role="group" aria-label="New static variable" onKeyDown={onKey} className="flex flex-col gap-ui-1">
      <div className="flex items-center gap-ui-2">
        <Checkbox
          checked={variable.enabled}
          label="Enable new variable"
          hideLabel
          onCheckedChange={(enabled) => setVariable({ ...variable, enabled })}
        />
        <Input
          aria-label="New variable name"
          placeholder="variable_name"
          value={variable.name}
          onChange={(event) => setVariable({ ...variable, name: event.target.value })}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              valueRef.current?.focus();
            }
          }}
          className="basis-1/3 font-code"
        />
        <Input
          ref={valueRef}
          aria-label="New variable value"
          placeholder="Value"
          type={variable.sensitive ? "password" : "text"}
          value={variable.value ?? ""}
          onChange={(event) => setVariable({ ...variable, value: event.target.value })}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              save();
            }
          }}
          className="min-w-0 flex-1 font-code"
        />
        <Button
          type="button"
          variant="ghost"
          size="icon"
          aria-pressed={variable.sensitive}
          aria-label={variable.sensitive ? "Encrypted in local secure storage" : "Mark as sensitive"}
          title={variable.sensitive ? "Encrypted in local secure storage" : "Mark as sensitive"}
          onClick={() =>
            setVariable({
              ...variable,
              sensitive: !variable.sensitive,
              ...(!variable.sensitive ? { loaded: true } : {}),
            })
          }
        >
          <Lock aria-hidden="true" className="size-ui-3" />
        </Button>
        <Button
          type="button"
          variant="brand"
          size="sm"
          disabled={variable.name.trim() === "" || problem !== null}
          onClick={save}
        >
          Save
        </Button>
        <Button type="button" variant="ghost" size="sm" onClick={props.onDone}>
          Cancel · Esc
        </Button>
      </div>
      {typed && problem !== null && (
        <p role="alert" className="text-ui-xs text-accent-red">
          {problem}
        </p>
      )}
    </div>
  );
}
