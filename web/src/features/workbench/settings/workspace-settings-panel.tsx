// The settings tab of a workspace: its name and description and its deletion, the headers and
// authentication its requests share, the default GraphQL schema and its trace integrations.
// The panel changes nothing itself: every change goes up through its callbacks.
import { deletionQuestion } from "./deletion-question";
import { Trash2 } from "lucide-react";
import { useState } from "react";
import type { VariableActions } from "@/fields";
import type { TokenHome } from "@/features/auth";
import type { SchemaDocument, WorkspaceFolder } from "@/model/workspace";
import { Button, FormField, Select, TabList, useTabState } from "@/ui";
import { IntegrationsSection } from "./integrations";
import { SharedAuthSection } from "./shared-auth";
import { SharedHeadersSection } from "./shared-headers";
import {
  LAST_USED_SCHEMA,
  schemaOptions,
  schemaSelection,
  SETTINGS_SECTIONS,
  type IntegrationResource,
  type RequestConfig,
  type SettingsSection,
} from "./settings-rules";

export interface WorkspaceSettingsPanelProps {
  workspaceId: string;
  name: string;
  description: string;
  config: RequestConfig;
  schemaConnections: readonly Pick<SchemaDocument, "id" | "name">[];
  defaultGraphqlSchemaId: string | undefined;
  onDefaultGraphqlSchemaChange(id: string | undefined): void;
  integrations: readonly IntegrationResource[];
  variables: Record<string, string>;
  variableActions: VariableActions;
  onNameChange(name: string): void;
  onDescriptionChange(text: string): void;
  onConfigChange(config: RequestConfig): void;
  onIntegrationChange(id: string, patch: Partial<IntegrationResource>): void;
  onIntegrationSave(resource: IntegrationResource): void;
  onIntegrationDelete(id: string): void;
  /** Keeps a token an integration's settings obtained for the workspace profile they inherit. */
  onProfileToken?: TokenHome;
  /** Deletes the workspace; rejects when that fails (the workbench reports it). */
  onDelete(): Promise<void>;
  /** Where its files lie, which the question before a delete names. */
  folder?: WorkspaceFolder;
}

export function WorkspaceSettingsPanel(props: WorkspaceSettingsPanelProps) {
  const [section, setSection] = useTabState<SettingsSection>("settings.tab", "general");
  return (
    <section aria-label="Workspace settings" className="flex h-full min-h-0 justify-center p-ui-4">
      <div className="flex min-h-0 w-full max-w-4xl flex-col gap-ui-4 rounded-ui-xl border border-border-subtle bg-yorl-surface p-ui-5">
        <header className="flex flex-col gap-ui-1">
          <h1 className="text-ui-lg font-semibold text-content-primary">Workspace settings</h1>
          <p className="text-ui-sm text-content-secondary">
            Configure identity and request defaults for this workspace.
          </p>
        </header>
        <TabList
          id="workspace-settings"
          panelId="workspace-settings-panel"
          label="Workspace settings"
          value={section}
          options={SETTINGS_SECTIONS}
          onValueChange={(value) => setSection(value as SettingsSection)}
        />
        <div
          id="workspace-settings-panel"
          role="tabpanel"
          aria-labelledby={`workspace-settings-${section}`}
          className="min-h-0 flex-1 overflow-auto"
        >
          {section === "general" && <GeneralSection {...props} />}
          {section === "headers" && (
            <SharedHeadersSection config={props.config} onConfigChange={props.onConfigChange} />
          )}
          {section === "auth" && (
            <SharedAuthSection
              config={props.config}
              onConfigChange={props.onConfigChange}
              variables={props.variables}
              variableActions={props.variableActions}
            />
          )}
          {section === "graphql" && <GraphqlSection {...props} />}
          {section === "integrations" && (
            <IntegrationsSection
              workspaceId={props.workspaceId}
              integrations={props.integrations}
              profiles={props.config.auth}
              variables={props.variables}
              variableActions={props.variableActions}
              onIntegrationChange={props.onIntegrationChange}
              onIntegrationSave={props.onIntegrationSave}
              onIntegrationDelete={props.onIntegrationDelete}
              {...(props.onProfileToken ? { onProfileToken: props.onProfileToken } : {})}
            />
          )}
        </div>
      </div>
    </section>
  );
}

function GeneralSection({
  name,
  description,
  onNameChange,
  onDescriptionChange,
  onDelete,
  folder,
}: WorkspaceSettingsPanelProps) {
  const [confirming, setConfirming] = useTabState("settings.confirmDelete", false);
  const [deleting, setDeleting] = useState(false);
  const remove = async () => {
    setDeleting(true);
    try {
      await onDelete();
    } catch {
      // The workbench shows the failure; the question stays for another try.
    } finally {
      setDeleting(false);
    }
  };
  return (
    <div className="flex flex-col gap-ui-5">
      <FormField
        label="Workspace name"
        placeholder="Workspace name"
        value={name}
        onChange={(event) => onNameChange(event.target.value)}
      />
      <FormField id="workspace-description" label="Description" className="gap-ui-2">
        {({ id }) => (
          <textarea
            id={id}
            aria-label="Workspace description"
            placeholder="What is this workspace used for?"
            value={description}
            onChange={(event) => onDescriptionChange(event.target.value)}
            rows={4}
            className="ui-focus-ring resize-y rounded-ui-md border border-border-subtle bg-yorl-elevated px-ui-2 py-ui-1 text-ui-sm text-content-primary placeholder:text-content-tertiary"
          />
        )}
      </FormField>
      <div className="flex flex-col gap-ui-2 border-t border-border-subtle pt-ui-4">
        <h2 className="text-ui-md font-semibold text-accent-red">Delete workspace</h2>
        <p className="text-ui-sm text-content-secondary">
          Removes Yorl’s local state and the workspace’s own project folder with everything in it, files Yorl did not
          write too. An attached folder is left on disk.
        </p>
        {confirming ? (
          <div className="flex flex-wrap items-center gap-ui-2">
            <span className="text-ui-sm text-content-primary">{deletionQuestion(name, folder)}</span>
            <Button type="button" variant="ghost" size="sm" onClick={() => setConfirming(false)}>
              Cancel
            </Button>
            <Button
              type="button"
              variant="secondary"
              size="sm"
              className="text-accent-red"
              disabled={deleting}
              onClick={() => void remove()}
            >
              {deleting ? "Deleting…" : "Delete permanently"}
            </Button>
          </div>
        ) : (
          <div>
            <Button
              type="button"
              variant="secondary"
              size="sm"
              className="text-accent-red"
              onClick={() => setConfirming(true)}
            >
              <Trash2 aria-hidden="true" className="size-ui-3" />
              Delete workspace
            </Button>
          </div>
        )}
      </div>
    </div>
  );
}

function GraphqlSection({
  schemaConnections,
  defaultGraphqlSchemaId,
  onDefaultGraphqlSchemaChange,
}: WorkspaceSettingsPanelProps) {
  return (
    <div className="flex flex-col gap-ui-3">
      <div>
        <h2 className="text-ui-md font-semibold text-content-primary">GraphQL defaults</h2>
        <p className="text-ui-sm text-content-secondary">Choose the Schema Connection used by new GraphQL requests.</p>
      </div>
      <FormField label="Default schema" className="gap-ui-2">
        <Select
          size="lg"
          className="w-full"
          label="Default GraphQL schema"
          value={schemaSelection(schemaConnections, defaultGraphqlSchemaId)}
          options={schemaOptions(schemaConnections)}
          onValueChange={(value) => onDefaultGraphqlSchemaChange(value === LAST_USED_SCHEMA ? undefined : value)}
        />
      </FormField>
      <p className="text-ui-xs text-content-tertiary">
        Without a default, new requests reuse the last-used connection. Existing requests keep their selected schema.
      </p>
    </div>
  );
}
