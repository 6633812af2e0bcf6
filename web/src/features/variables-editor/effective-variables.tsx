// The effective view of the variables tab: what every scope adds up to, read-only, with a way
// back to where each variable is defined.
import type { Variable, Workspace } from "@/model/workspace";
import { mergeClassNames } from "@/lib/class-names";
import { Button, FormField } from "@/ui";
import { useVariableFilter } from "./use-variable-filter";
import type { ViewDocument } from "./variable-details";
import { VARIABLE_KIND_LABELS } from "@/model/variables";
import { scopeTitle, variableDisplayText, type VariablesScope } from "./variable-rules";

/** Where a variable of the effective view is defined. */
export function definingScope(workspace: Workspace, globals: readonly Variable[], id: string): VariablesScope {
  if (globals.some((v) => v.id === id)) return "global";
  if (workspace.variables.some((v) => v.id === id)) return "workspace";
  const holder = workspace.environments.find((e) => e.variables.some((v) => v.id === id));
  return holder ? `environment:${holder.id}` : "workspace";
}

export function EffectiveTable({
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

export function EffectiveDetails({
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
