import type { DependencyStep } from "@/features/dynamic-variables";
import type { Environment, Variable, Workspace } from "@/model/workspace";
import type { ViewDocument } from "./variable-details";
import type { VariablesScope } from "./variable-rules";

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
