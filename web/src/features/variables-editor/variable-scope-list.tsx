import { mergeClassNames } from "@/lib/class-names";
import { Button } from "@/ui";
import type { VariablesScope } from "./variable-rules";
import type { VariablesViewProps } from "./variables-view-props";

export function VariableScopeList(props: VariablesViewProps & { dirty: boolean }) {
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
