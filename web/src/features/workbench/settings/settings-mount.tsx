// The settings panel as the workbench frame mounts it. A frame that still hands over only the
// workspace and one change function gets every setting applied through that function.
import { changeRequestConfig } from "@/features/workbench/operations/workspaces";
import type { TokenHome } from "@/features/auth";
import { keepObtainedToken } from "@/features/workbench/token-home";
import { useVariableActions, type VariableActions } from "@/fields";
import { effectiveVariableValues, type SchemaDocument, type Workspace, type WorkspaceFolder } from "@/model/workspace";
import type { IntegrationResource } from "./settings-rules";
import { deferredView } from "@/ui";
import type { WorkspaceSettingsPanelProps } from "./workspace-settings-panel";

// The settings panel, with its integration and profile editors, is fetched when a settings tab is
// first opened.
const WorkspaceSettingsPanel = deferredView<WorkspaceSettingsPanelProps>(() =>
  import("./workspace-settings-panel").then((module) => module.WorkspaceSettingsPanel),
);

export interface WorkspaceEditProps {
  workspace: Workspace;
  onChange(change: (workspace: Workspace) => Workspace): void;
  onDelete?: () => Promise<void>;
  variables?: Record<string, string>;
  folder?: WorkspaceFolder;
  /**
   * Keeps a token obtained for a profile in that profile, as the workspace is when it arrives;
   * without it, through `onChange`, read with the workspace's own variables alone.
   */
  onProfileToken?: TokenHome;
}

export type WorkspaceSettingsMountProps = WorkspaceSettingsPanelProps | WorkspaceEditProps;

export const WORKSPACE_DELETE_UNAVAILABLE = "Deleting a workspace is not available from this view.";

const NO_VARIABLE_ACTIONS: VariableActions = {
  definitions: [],
  onOpenVariable: () => undefined,
  onCreateMissingVariable: () => undefined,
};

const isIntegration = (resource: NonNullable<Workspace["extraResources"]>[number]): resource is IntegrationResource =>
  resource.kind === "integration";

export function WorkspaceSettingsMount(props: WorkspaceSettingsMountProps) {
  if (!("workspace" in props)) return <WorkspaceSettingsPanel {...props} />;
  return <EditingMount {...props} />;
}

function EditingMount({ workspace, onChange, onDelete, variables, folder, onProfileToken }: WorkspaceEditProps) {
  const actions = useVariableActions() ?? NO_VARIABLE_ACTIONS;
  const resources = (change: (list: NonNullable<Workspace["extraResources"]>) => Workspace["extraResources"]) =>
    onChange((w) => ({ ...w, extraResources: change(w.extraResources ?? []) }));
  return (
    <WorkspaceSettingsPanel
      workspaceId={workspace.id}
      name={workspace.name}
      description={workspace.description}
      config={workspace.requestConfig}
      schemaConnections={workspace.documents.filter((d): d is SchemaDocument => d.kind === "schema")}
      defaultGraphqlSchemaId={workspace.defaultGraphqlSchemaId}
      onDefaultGraphqlSchemaChange={(id) =>
        onChange(({ defaultGraphqlSchemaId: _old, ...w }) =>
          id === undefined ? w : { ...w, defaultGraphqlSchemaId: id },
        )
      }
      integrations={(workspace.extraResources ?? []).filter(isIntegration)}
      variables={variables ?? effectiveVariableValues(workspace, [])}
      variableActions={actions}
      onNameChange={(name) => onChange((w) => ({ ...w, name }))}
      onDescriptionChange={(description) => onChange((w) => ({ ...w, description }))}
      onConfigChange={(config) => onChange((w) => changeRequestConfig(w, config))}
      onIntegrationChange={(id, patch) =>
        resources((list) => list.map((r) => (r.kind === "integration" && r.id === id ? { ...r, ...patch } : r)))
      }
      onIntegrationSave={(resource) => resources((list) => [...list.filter((r) => r.id !== resource.id), resource])}
      onIntegrationDelete={(id) => resources((list) => list.filter((r) => !(r.kind === "integration" && r.id === id)))}
      onProfileToken={onProfileToken ?? ((id, update) => onChange((w) => keepObtainedToken(w, id, update, [])))}
      onDelete={onDelete ?? (() => Promise.reject(new Error(WORKSPACE_DELETE_UNAVAILABLE)))}
      {...(folder ? { folder } : {})}
    />
  );
}
