// The state of the variables tab: which list the chosen scope shows, the definition being
// edited and whether it can be saved, and the changes of a list, handed to the workbench.
import { useEffect, useRef } from "react";
import { effectiveVariables, type Variable } from "@/model/workspace";
import {
  canSaveDraft,
  environmentIdOf,
  isDirty,
  replaceOrAppend,
  savedVariable,
  validateVariableName,
  variableUsages,
} from "./variable-rules";
import type { VariablesViewProps } from "./variables-view-props";

export function useVariablesView(props: VariablesViewProps) {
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

  return {
    environment,
    effective,
    list,
    editable,
    selected,
    draft,
    saved,
    dirty,
    context,
    problem,
    savable,
    changeList,
    save,
    cancel,
    select,
    remove,
    toggle,
    usagesOf,
  };
}
