// The variables tab: the scopes (effective, workspace, each environment, global), the variables
// of the chosen scope with search and inline static rows, and the definition being edited.
// Every change of a list goes to the workbench, which carries renames into the templates.
import { effectiveVariables } from "@/model/workspace";
import { definingScope, EffectiveDetails, EffectiveTable } from "./effective-variables";
import { EnvironmentFooter, EnvironmentTitle } from "./environment-controls";
import { useVariablesView } from "./use-variables-view";
import type { VariablesViewProps } from "./variables-view-props";
import { VariableDetails } from "./variable-details";
import { VariableList } from "./variable-list";
import { createStaticVariable, scopeTitle, variableDisplayText } from "./variable-rules";
import { VariableScopeList } from "./variable-scope-list";

export type { VariablesViewProps } from "./variables-view-props";

export function VariablesView(props: VariablesViewProps) {
  const { workspace, globalVariables, scope, documents } = props;
  const view = useVariablesView(props);
  const { environment, effective, list, editable, selected, draft, saved, dirty, problem, savable } = view;
  const { changeList, save, cancel, select, remove, toggle, usagesOf, context } = view;

  return (
    <section aria-label="Variables" className="flex h-full min-h-0">
      <VariableScopeList {...props} dirty={dirty} />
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
