// The variables tab: the scopes (effective, workspace, each environment, global), the variables
// of the chosen scope with search and inline static rows, and the definition being edited.
// Every change of a list goes to the workbench, which carries renames into the templates.
import { Lock, Plus, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import type { DependencyStep } from "@/features/dynamic-variables";
import { ENVIRONMENT_NAME_TAKEN } from "@/model/variables";
import { effectiveVariables, type Environment, type Variable, type Workspace } from "@/model/workspace";
import { mergeClassNames } from "@/lib/class-names";
import { Button, Checkbox, FormField, Input, Select } from "@/ui";
import { SecretInput } from "./secret-input";
import { VariableDetails, type ViewDocument } from "./variable-details";
import {
  canSaveDraft,
  createStaticVariable,
  environmentIdOf,
  environmentNameTaken,
  isDirty,
  matchesSearch,
  replaceOrAppend,
  savedVariable,
  scopeTitle,
  validateVariableName,
  VARIABLE_KIND_LABELS,
  variableDisplayText,
  variableUsages,
  type VariablesScope,
} from "./variable-rules";

export interface VariablesViewProps {
  workspace: Workspace;
  workspaces: readonly Workspace[];
  globalVariables: readonly Variable[];
  documents: readonly ViewDocument[];
  requestConfig?: unknown;
  scope: VariablesScope;
  selectedId: string | null;
  draft: Variable | null;
  onScopeChange(scope: VariablesScope): void;
  onSelectionChange(id: string | null): void;
  onDraftChange(draft: Variable | null): void;
  onWorkspaceVariablesChange(list: Variable[]): void;
  onGlobalVariablesChange(list: Variable[]): void;
  onEnvironmentChange(environment: Environment): void;
  onDeleteEnvironment(id: string): void;
  onOpenRequest(id: string): void;
  onResolveVariable(variable: Variable, onSteps: (steps: DependencyStep[]) => void): Promise<unknown>;
  onImportEnvironment?: () => void;
  onOpenHistory?: (entryId: string) => void;
}

type KindFilter = "all" | "static" | "dynamic-request";

/** Where a variable of the effective view is defined. */
function definingScope(workspace: Workspace, globals: readonly Variable[], id: string): VariablesScope {
  if (globals.some((v) => v.id === id)) return "global";
  if (workspace.variables.some((v) => v.id === id)) return "workspace";
  const holder = workspace.environments.find((e) => e.variables.some((v) => v.id === id));
  return holder ? `environment:${holder.id}` : "workspace";
}

export function VariablesView(props: VariablesViewProps) {
  const { workspace, globalVariables, scope, documents } = props;
  const environment = workspace.environments.find((e) => e.id === environmentIdOf(scope));
  const effective = scope === "effective";
  const list: readonly Variable[] = effective
    ? [...effectiveVariables(workspace, [...globalVariables]).values()]
    : scope === "workspace"
      ? workspace.variables
      : scope === "global"
        ? globalVariables
        : (environment?.variables ?? []);
  const editable = !effective && (scope === "workspace" || scope === "global" || environment !== undefined);

  const selected = list.find((v) => v.id === props.selectedId);
  const draft = props.draft ?? (selected && !effective ? structuredClone(selected) : null);
  const saved = draft ? list.find((v) => v.id === draft.id) : undefined;
  const dirty = draft !== null && isDirty(draft, saved);
  const context = {
    scope,
    list,
    workspace,
    workspaces: props.workspaces,
    globalVariables,
    persisted: saved,
  };
  const problem = draft ? validateVariableName(draft, context) : null;
  const savable = draft !== null && canSaveDraft(draft, problem);

  const changeList = (next: Variable[]) => {
    if (scope === "workspace") props.onWorkspaceVariablesChange(next);
    else if (scope === "global") props.onGlobalVariablesChange(next);
    else if (environment) props.onEnvironmentChange({ ...environment, variables: next });
  };

  const save = () => {
    if (!draft || !savable || !editable) return;
    const stored = savedVariable(draft, workspace.id, scope);
    changeList(replaceOrAppend(list, stored));
    props.onSelectionChange(stored.id);
    props.onDraftChange(stored);
  };
  const cancel = () => {
    props.onDraftChange(null);
    props.onSelectionChange(null);
  };
  const latest = useRef({ save, cancel, dirty });
  latest.current = { save, cancel, dirty };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "s") {
        if (!latest.current.dirty) return;
        event.preventDefault();
        latest.current.save();
      } else if (event.key === "Escape" && !event.defaultPrevented) {
        latest.current.cancel();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const select = (id: string) => {
    if (dirty) return;
    props.onDraftChange(null);
    props.onSelectionChange(id);
  };
  const remove = (id: string) => {
    changeList(list.filter((v) => v.id !== id));
    if (props.selectedId === id || draft?.id === id) cancel();
  };
  const toggle = (variable: Variable, enabled: boolean) => {
    changeList(list.map((v) => (v.id === variable.id ? { ...v, enabled } : v)));
    if (props.draft?.id === variable.id) props.onDraftChange({ ...props.draft, enabled });
  };

  const usagesOf = (name: string) => variableUsages(name.trim(), documents);

  return (
    <section aria-label="Variables" className="flex h-full min-h-0">
      <ScopeList {...props} dirty={dirty} />
      <div className="flex min-w-0 flex-1 basis-2/5 flex-col border-r border-border-subtle">
        {environment && (
          <EnvironmentTitle
            key={environment.id}
            workspace={workspace}
            environment={environment}
            onRename={(name) => props.onEnvironmentChange({ ...environment, name })}
          />
        )}
        {effective ? (
          <EffectiveTable
            list={list}
            workspace={workspace}
            globalVariables={globalVariables}
            documents={documents}
            selectedId={props.selectedId}
            onSelect={(id) => props.onSelectionChange(id)}
            onOpenDefinition={(id) => {
              props.onScopeChange(definingScope(workspace, globalVariables, id));
              props.onDraftChange(null);
              props.onSelectionChange(id);
            }}
          />
        ) : (
          <VariableList
            key={scope}
            scope={scope}
            list={list}
            editable={editable}
            dirty={dirty}
            selectedId={draft?.id ?? props.selectedId}
            documents={documents}
            context={context}
            usagesOf={usagesOf}
            onSelect={select}
            onToggle={toggle}
            onDelete={remove}
            onChangeList={changeList}
            onAdd={() => props.onDraftChange(createStaticVariable())}
          />
        )}
        {environment && (
          <EnvironmentFooter environment={environment} onDelete={() => props.onDeleteEnvironment(environment.id)} />
        )}
      </div>
      <div className="flex min-w-0 basis-2/5 flex-col">
        {draft && !effective ? (
          <VariableDetails
            draft={draft}
            scope={scope}
            workspace={workspace}
            documents={documents}
            runtimeVariables={[...effectiveVariables(workspace, [...globalVariables]).values()]}
            problem={problem}
            dirty={dirty}
            saved={saved !== undefined}
            savable={savable && editable}
            usages={usagesOf(draft.name)}
            onChange={(next) => props.onDraftChange(next)}
            onSave={save}
            onCancel={cancel}
            onDelete={() => remove(draft.id)}
            onOpenRequest={props.onOpenRequest}
            onResolveVariable={props.onResolveVariable}
          />
        ) : effective && selected ? (
          <EffectiveDetails
            variable={selected}
            scopeName={scopeTitle(definingScope(workspace, globalVariables, selected.id), workspace)}
            display={variableDisplayText(selected, documents)}
            references={usagesOf(selected.name).length}
            onOpenDefinition={() => {
              props.onScopeChange(definingScope(workspace, globalVariables, selected.id));
              props.onDraftChange(null);
              props.onSelectionChange(selected.id);
            }}
          />
        ) : (
          <p className="p-ui-4 text-ui-sm text-content-tertiary">Select a variable to see its definition.</p>
        )}
      </div>
    </section>
  );
}

/** The search and kind filter over a list of variables, and what they keep. */
function useVariableFilter(list: readonly Variable[], documents: readonly ViewDocument[], withDynamic: boolean) {
  const [search, setSearch] = useState("");
  const [kind, setKind] = useState<KindFilter>("all");
  const options: { value: KindFilter; label: string }[] = [
    { value: "all", label: "All kinds" },
    { value: "static", label: "Static" },
    ...(withDynamic ? [{ value: "dynamic-request" as const, label: "Dynamic Request" }] : []),
  ];
  const shown = list.filter(
    (v) => (kind === "all" || v.kind === kind) && matchesSearch(v, variableDisplayText(v, documents), search),
  );
  const controls = (
    <>
      <Input
        aria-label="Search variables"
        placeholder="Search variables"
        value={search}
        onChange={(event) => setSearch(event.target.value)}
        className="min-w-0 flex-1"
      />
      <Select
        className="shrink-0"
        label="Variable kind filter"
        value={kind}
        options={options}
        onValueChange={(v) => setKind(v as KindFilter)}
      />
    </>
  );
  return { shown, controls };
}

function ScopeList(props: VariablesViewProps & { dirty: boolean }) {
  const { workspace, scope } = props;
  const entry = (value: VariablesScope, label: string) => (
    <li key={value}>
      <Button
        type="button"
        variant="ghost"
        size="sm"
        aria-current={scope === value ? "true" : undefined}
        className={mergeClassNames("w-full justify-start", scope === value && "bg-yorl-highlight text-content-primary")}
        onClick={() => {
          if (scope === value) return;
          props.onScopeChange(value);
          props.onSelectionChange(null);
          props.onDraftChange(null);
        }}
      >
        <span className="truncate">{label}</span>
      </Button>
    </li>
  );
  return (
    <nav
      aria-label="Variable scopes"
      className="flex min-w-0 basis-1/6 flex-col gap-ui-1 border-r border-border-subtle p-ui-2"
    >
      <ul className="flex flex-col gap-ui-1">
        {entry("effective", "Effective")}
        {entry("workspace", "Workspace")}
      </ul>
      <div className="mt-ui-2 flex items-center justify-between px-ui-2">
        <h3 className="text-ui-xs font-medium text-content-tertiary">Environments</h3>
        {props.onImportEnvironment && (
          <Button type="button" variant="ghost" size="xs" disabled={props.dirty} onClick={props.onImportEnvironment}>
            Import
          </Button>
        )}
      </div>
      <ul className="flex flex-col gap-ui-1">
        {workspace.environments.map((e) => entry(`environment:${e.id}`, e.name || "Environment"))}
      </ul>
      <ul className="mt-ui-2 flex flex-col gap-ui-1">{entry("global", "Global")}</ul>
    </nav>
  );
}

interface ListProps {
  scope: VariablesScope;
  list: readonly Variable[];
  editable: boolean;
  dirty: boolean;
  selectedId: string | null;
  documents: readonly ViewDocument[];
  context: Parameters<typeof validateVariableName>[1];
  usagesOf(name: string): readonly ViewDocument[];
  onSelect(id: string): void;
  onToggle(variable: Variable, enabled: boolean): void;
  onDelete(id: string): void;
  onChangeList(list: Variable[]): void;
  onAdd(): void;
}

function VariableList(props: ListProps) {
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
          {variable.sensitive ? (
            <SecretInput
              aria-label={`Value of ${variable.name}`}
              value={variable.value ?? ""}
              onValueChange={(value) =>
                props.onChangeList(props.list.map((v) => (v.id === variable.id ? { ...v, value, loaded: true } : v)))
              }
            />
          ) : (
            <Input
              aria-label={`Value of ${variable.name}`}
              value={variable.value ?? ""}
              onChange={(event) =>
                props.onChangeList(
                  props.list.map((v) => (v.id === variable.id ? { ...v, value: event.target.value, loaded: true } : v)),
                )
              }
              className="min-w-0 flex-1 font-code"
            />
          )}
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

function NewStaticRow(props: ListProps & { onDone(): void }) {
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

function EnvironmentTitle({
  workspace,
  environment,
  onRename,
}: {
  workspace: Workspace;
  environment: Environment;
  onRename(name: string): void;
}) {
  const [name, setName] = useState(environment.name);
  useEffect(() => setName(environment.name), [environment.name]);
  const taken = environmentNameTaken(workspace, environment, name);
  return (
    <div className="flex flex-col gap-ui-1 border-b border-border-subtle p-ui-3">
      <Input
        aria-label="Environment name"
        value={name}
        onChange={(event) => setName(event.target.value)}
        onBlur={() => {
          const trimmed = name.trim();
          if (trimmed !== "" && !taken && trimmed !== environment.name) onRename(trimmed);
          else setName(environment.name);
        }}
        className="text-ui-md font-semibold"
      />
      {taken && (
        <p role="alert" className="text-ui-xs text-accent-red">
          {ENVIRONMENT_NAME_TAKEN}
        </p>
      )}
    </div>
  );
}

function EnvironmentFooter({ environment, onDelete }: { environment: Environment; onDelete(): void }) {
  const [confirming, setConfirming] = useState(false);
  return (
    <footer className="flex items-center gap-ui-2 border-t border-border-subtle p-ui-3 text-ui-xs text-content-tertiary">
      <span className="mr-auto">Static definitions are saved to Git; sensitive values stay encrypted locally.</span>
      {confirming ? (
        <>
          <span className="text-content-primary">{`Delete ${environment.name}?`}</span>
          <Button type="button" variant="ghost" size="xs" onClick={() => setConfirming(false)}>
            Cancel
          </Button>
          <Button type="button" variant="secondary" size="xs" className="text-accent-red" onClick={onDelete}>
            Delete
          </Button>
        </>
      ) : (
        <Button type="button" variant="ghost" size="xs" className="text-accent-red" onClick={() => setConfirming(true)}>
          Delete environment
        </Button>
      )}
    </footer>
  );
}

function EffectiveTable({
  list,
  workspace,
  globalVariables,
  documents,
  selectedId,
  onSelect,
  onOpenDefinition,
}: {
  list: readonly Variable[];
  workspace: Workspace;
  globalVariables: readonly Variable[];
  documents: readonly ViewDocument[];
  selectedId: string | null;
  onSelect(id: string): void;
  onOpenDefinition(id: string): void;
}) {
  const { shown, controls } = useVariableFilter(list, documents, true);
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-ui-2 p-ui-3">
      <div className="flex items-center gap-ui-2">{controls}</div>
      {shown.length === 0 ? (
        <p className="text-ui-sm text-content-tertiary">No enabled variables are effective here.</p>
      ) : (
        <table aria-label="Effective variables" className="w-full text-left text-ui-sm">
          <thead className="text-ui-xs text-content-tertiary">
            <tr>
              <th className="py-ui-1">Name</th>
              <th>Value / source</th>
              <th>Kind</th>
              <th>Definition</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((v) => (
              <tr
                key={v.id}
                aria-selected={selectedId === v.id}
                onClick={() => onSelect(v.id)}
                className={mergeClassNames("cursor-pointer", selectedId === v.id && "bg-yorl-highlight")}
              >
                <td className="py-ui-1 font-code">{v.name}</td>
                <td className="truncate font-code text-content-secondary">{variableDisplayText(v, documents)}</td>
                <td className="text-ui-xs">{VARIABLE_KIND_LABELS[v.kind]}</td>
                <td>
                  <Button
                    type="button"
                    variant="ghost"
                    size="xs"
                    onClick={(event) => {
                      event.stopPropagation();
                      onOpenDefinition(v.id);
                    }}
                  >
                    {scopeTitle(definingScope(workspace, globalVariables, v.id), workspace)}
                  </Button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

function EffectiveDetails({
  variable,
  scopeName,
  display,
  references,
  onOpenDefinition,
}: {
  variable: Variable;
  scopeName: string;
  display: string;
  references: number;
  onOpenDefinition(): void;
}) {
  return (
    <section aria-label="Effective variable" className="flex flex-col gap-ui-3 p-ui-4 text-ui-sm">
      <h2 className="text-ui-md font-semibold text-content-primary">Effective variable</h2>
      <code className="font-code">{`{{${variable.name.trim()}}}`}</code>
      <span className="text-ui-xs text-content-tertiary">{VARIABLE_KIND_LABELS[variable.kind]}</span>
      <FormField label="Resolved value / source">
        <span className="break-all font-code">{display}</span>
      </FormField>
      <FormField label="Definition" className="items-center gap-ui-2">
        <span>{scopeName}</span>
        <Button type="button" variant="ghost" size="xs" onClick={onOpenDefinition}>
          Open definition
        </Button>
      </FormField>
      <span className="text-ui-xs text-content-tertiary">{`Referenced in ${references} request${references === 1 ? "" : "s"}`}</span>
    </section>
  );
}
