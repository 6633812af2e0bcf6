// The variables tab as the workbench frame mounts it. A frame that hands over only the
// workspace and the global variables gets the tab to look through, with its own selection.
import { useState } from "react";
import { isRequestDocument, documentTitle, type Variable, type Workspace } from "@/features/workspaces/model";
import type { VariablesScope } from "./variable-rules";
import { VariablesView, type VariablesViewProps } from "./variables-view";

export interface VariablesLookProps {
  workspace: Workspace;
  globalVariables: readonly Variable[];
  onOpenRequest(id: string): void;
}

export type VariablesMountProps = VariablesViewProps | VariablesLookProps;

export const VARIABLES_READ_ONLY = "Variables cannot be changed from this view.";

export function VariablesMount(props: VariablesMountProps) {
  if ("onWorkspaceVariablesChange" in props) return <VariablesView {...props} />;
  return <LookingMount {...props} />;
}

function LookingMount({ workspace, globalVariables, onOpenRequest }: VariablesLookProps) {
  const [scope, setScope] = useState<VariablesScope>("effective");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [draft, setDraft] = useState<Variable | null>(null);
  const refuse = () => undefined;
  const documents = workspace.documents
    .filter(isRequestDocument)
    .filter((d) => d.saved && !d.historical)
    .map((d) => ({ id: d.id, name: documentTitle(d), kind: d.kind, request: d.savedRequest ?? d.request }));
  return (
    <VariablesView
      workspace={workspace}
      workspaces={[workspace]}
      globalVariables={globalVariables}
      documents={documents}
      scope={scope}
      selectedId={selectedId}
      draft={draft}
      onScopeChange={setScope}
      onSelectionChange={setSelectedId}
      onDraftChange={setDraft}
      onWorkspaceVariablesChange={refuse}
      onGlobalVariablesChange={refuse}
      onEnvironmentChange={refuse}
      onDeleteEnvironment={refuse}
      onOpenRequest={onOpenRequest}
      onResolveVariable={() => Promise.reject(new Error(VARIABLES_READ_ONLY))}
    />
  );
}
