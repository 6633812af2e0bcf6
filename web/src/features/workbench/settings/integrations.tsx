// The workspace's trace integrations: the list with what the native side says each can do, the
// provider catalogue and the settings dialog that an extension's form fills.
import { Pencil, Plus, Trash2, Unplug } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ComponentType } from "react";
import { useApplicationServices } from "@/services";
import { useExtensionRegistry } from "@/features/extensions";
import { endpointBinding, integrationEndpointReference, withBoundEndpoint } from "@/features/traces";
import type { VariableActions } from "@/fields";
import type { TokenHome } from "@/features/auth";
import type { AuthProfile } from "@/model/workspace";
import { Button, Checkbox, ModalDialog, useClearTabState, useTabState } from "@/ui";
import {
  availableStatuses,
  capabilityBadge,
  checkedIntegration,
  credentialReference,
  declaredSlot,
  integrationSummary,
  newIntegration,
  readPresentation,
  statusesDescribe,
  type IntegrationPresentation,
  type IntegrationResource,
  type IntegrationStatus,
} from "./settings-rules";

/** What an integration's settings form receives. */
export interface IntegrationSettingsProps {
  /** The workspace whose secure store holds the integration's credentials. */
  workspaceId: string;
  value: IntegrationResource;
  variables: Record<string, string>;
  variableActions: VariableActions;
  authContext: {
    variables: Record<string, string>;
    workspaceProfiles: { id: string; name: string; auth: AuthProfile["value"] }[];
  };
  onCancel(): void;
  getCredential(slot: string): Promise<string | null>;
  setCredential(slot: string, value: string): Promise<void>;
  /** Empties one declared slot, so a refused save can leave the store as it found it. */
  deleteCredential?: (slot: string) => Promise<void>;
  onSave(resource: IntegrationResource): Promise<void>;
  endpointHint?: string;
  /**
   * Keeps a token obtained here for the workspace profile the authentication inherits, in that
   * profile: every holder of it renews from the one record.
   */
  onProfileToken?: TokenHome;
  /**
   * The record the integration's own authentication keeps its token under, shared with its trace
   * lookups: a renewal by either is one, and its answer is kept in the stored record.
   */
  tokenRecordId?: string;
}

export interface IntegrationsSectionProps {
  workspaceId: string;
  integrations: readonly IntegrationResource[];
  profiles: readonly AuthProfile[];
  variables: Record<string, string>;
  variableActions: VariableActions;
  onIntegrationChange(id: string, patch: Partial<IntegrationResource>): void;
  onIntegrationSave(resource: IntegrationResource): void;
  onIntegrationDelete(id: string): void;
  onProfileToken?: TokenHome;
}

function usePresentations(): IntegrationPresentation[] {
  const registry = useExtensionRegistry();
  return useMemo(() => registry.integrations.map((record) => readPresentation(record)), [registry]);
}

/** How many times the statuses are asked for one list at most, and how far apart. */
const STATUS_ATTEMPTS = 20;
const STATUS_RETRY_MS = 250;

/**
 * The available statuses of the workspace's integrations, asked again when the list changes,
 * and again shortly while the answer still describes the stored list from before the change
 * (a save reaches the project folder a moment after the list shows it), a bounded number of times.
 */
function useStatuses(workspaceId: string, integrations: readonly IntegrationResource[]): IntegrationStatus[] {
  const { observability } = useApplicationServices();
  const [statuses, setStatuses] = useState<IntegrationStatus[]>([]);
  const listKey = integrations.map((i) => `${i.id}:${i.provider}:${i.enabled}`).join("|");
  const listed = useRef(integrations);
  listed.current = integrations;
  useEffect(() => {
    let current = true;
    let retry: ReturnType<typeof setTimeout> | undefined;
    const ask = (attempt: number) => {
      observability.integrations(workspaceId).then(
        (answer) => {
          if (!current) return;
          const entries = Array.isArray(answer) ? answer : [];
          setStatuses(availableStatuses(entries));
          if (attempt < STATUS_ATTEMPTS && !statusesDescribe(entries, listed.current)) {
            retry = setTimeout(() => ask(attempt + 1), STATUS_RETRY_MS);
          }
        },
        () => {
          if (current) setStatuses([]);
        },
      );
    };
    ask(1);
    return () => {
      current = false;
      clearTimeout(retry);
    };
  }, [observability, workspaceId, listKey]);
  return statuses;
}

export function IntegrationsSection(props: IntegrationsSectionProps) {
  const { workspaceId, integrations } = props;
  const presentations = usePresentations();
  const statuses = useStatuses(workspaceId, integrations);
  const [catalogOpen, setCatalogOpen] = useTabState("settings.catalog", false);
  const [editing, setEditing] = useTabState<IntegrationResource | null>("settings.editingIntegration", null);
  const [confirming, setConfirming] = useTabState<string | null>("settings.confirmDeleteIntegration", null);
  const presentationOf = (provider: string) => presentations.find((p) => p.id === provider);

  return (
    <div className="flex flex-col gap-ui-3">
      <div className="flex items-start justify-between gap-ui-3">
        <div>
          <h2 className="text-ui-md font-semibold text-content-primary">Integrations</h2>
          <p className="text-ui-sm text-content-secondary">Connect your tools to explore more from each request.</p>
        </div>
        <Button type="button" variant="brand" size="sm" onClick={() => setCatalogOpen(true)}>
          <Plus aria-hidden="true" className="size-ui-3" />
          Add integration
        </Button>
      </div>
      {integrations.length === 0 ? (
        <p className="rounded-ui-lg border border-dashed border-border-subtle p-ui-4 text-center text-ui-sm text-content-tertiary">
          Connect a provider to see traces and service timings alongside your responses.
        </p>
      ) : (
        <ul className="flex flex-col gap-ui-2">
          {integrations.map((integration) => {
            const presentation = presentationOf(integration.provider);
            return (
              <li key={integration.id} className="rounded-ui-lg border border-border-subtle px-ui-3 py-ui-2">
                <div className="flex items-center gap-ui-2">
                  {presentation?.icon && <img src={presentation.icon} alt="" className="size-ui-5 rounded-ui-sm" />}
                  <Checkbox
                    checked={integration.enabled}
                    label={`Enable ${integration.name}`}
                    hideLabel
                    onCheckedChange={(enabled) => props.onIntegrationChange(integration.id, { enabled })}
                  />
                  <div className="flex min-w-0 flex-1 flex-col">
                    <span className="truncate text-ui-sm text-content-primary">{integration.name}</span>
                    <span className="truncate text-ui-xs text-content-tertiary">
                      {integrationSummary(integration, presentation)}
                    </span>
                  </div>
                  <span className="inline-flex items-center gap-ui-1 rounded-ui-sm bg-yorl-highlight px-ui-2 py-ui-0 text-ui-2xs text-content-secondary">
                    <Unplug aria-hidden="true" className="size-ui-3" />
                    {capabilityBadge(statuses, integration.id)}
                  </span>
                  {presentation?.Settings !== undefined && (
                    <Button
                      type="button"
                      variant="ghost"
                      size="icon"
                      aria-label={`Edit ${integration.name}`}
                      title={`Edit ${integration.name}`}
                      onClick={() => setEditing(structuredClone(integration))}
                    >
                      <Pencil aria-hidden="true" className="size-ui-3" />
                    </Button>
                  )}
                  {confirming !== integration.id && (
                    <Button
                      type="button"
                      variant="ghost"
                      size="icon"
                      aria-label={`Delete ${integration.name}`}
                      title={`Delete ${integration.name}`}
                      className="text-accent-red"
                      onClick={() => setConfirming(integration.id)}
                    >
                      <Trash2 aria-hidden="true" className="size-ui-3" />
                    </Button>
                  )}
                </div>
                {confirming === integration.id && (
                  <div className="mt-ui-2 flex items-center justify-end gap-ui-2 text-ui-sm">
                    <span className="mr-auto text-content-secondary">Delete this integration configuration?</span>
                    <Button type="button" variant="ghost" size="sm" onClick={() => setConfirming(null)}>
                      Cancel
                    </Button>
                    <Button
                      type="button"
                      variant="brand"
                      size="sm"
                      onClick={() => {
                        setConfirming(null);
                        props.onIntegrationDelete(integration.id);
                      }}
                    >
                      Delete permanently
                    </Button>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {(catalogOpen || editing !== null) && (
        <IntegrationDialog
          {...props}
          presentations={presentations}
          editing={editing}
          onEdit={setEditing}
          onClosed={() => {
            setEditing(null);
            setCatalogOpen(false);
          }}
        />
      )}
    </div>
  );
}

function IntegrationDialog({
  workspaceId,
  profiles,
  variables,
  variableActions,
  onIntegrationSave,
  onProfileToken,
  presentations,
  editing,
  onEdit,
  onClosed,
}: IntegrationsSectionProps & {
  presentations: readonly IntegrationPresentation[];
  editing: IntegrationResource | null;
  onEdit(integration: IntegrationResource): void;
  onClosed(): void;
}) {
  const { observability, secureStore } = useApplicationServices();
  const clearTabState = useClearTabState();
  const presentation = editing ? presentations.find((p) => p.id === editing.provider) : undefined;
  const Settings = presentation?.Settings as ComponentType<IntegrationSettingsProps> | undefined;

  const close = () => {
    if (editing) clearTabState(`integration.${editing.id}.`);
    onClosed();
  };

  const title = editing ? `${presentation?.label ?? "Integration"} settings` : "Add integration";
  return (
    <ModalDialog title={title} onClose={close} className="ui-integration-dialog w-ui-integration-dialog">
      {editing && presentation && Settings ? (
        <Settings
          workspaceId={workspaceId}
          value={editing}
          variables={variables}
          variableActions={variableActions}
          authContext={{
            variables,
            workspaceProfiles: profiles
              .filter((p) => p.enabled)
              .map((p) => ({ id: p.id, name: p.name, auth: p.value })),
          }}
          onCancel={close}
          {...(onProfileToken ? { onProfileToken } : {})}
          tokenRecordId={credentialReference(workspaceId, editing.id, "auth")}
          getCredential={async (slot) => {
            declaredSlot(presentation.credentialKeys, slot);
            return secureStore.get(credentialReference(workspaceId, editing.id, slot));
          }}
          setCredential={async (slot, value) => {
            declaredSlot(presentation.credentialKeys, slot);
            await secureStore.set(credentialReference(workspaceId, editing.id, slot), value);
          }}
          deleteCredential={async (slot) => {
            declaredSlot(presentation.credentialKeys, slot);
            await secureStore.delete(credentialReference(workspaceId, editing.id, slot));
          }}
          onSave={async (resource) => {
            const checked = await checkedIntegration(resource, {
              workspaceId,
              editing,
              credentialKeys: presentation.credentialKeys,
              validateConfig: (provider, version, config) => observability.validateConfig(provider, version, config),
              secretExists: (reference) => secureStore.exists(reference),
              // An endpoint with variables is bound to the host it names with the variables in use
              // now, beside those it was saved for before: each environment's host is confirmed once.
              bindEndpoint: async (reference, endpoint) => {
                const binding = integrationEndpointReference(reference);
                const confirmed = await endpointBinding(endpoint, { variables });
                await secureStore.set(binding, withBoundEndpoint(await secureStore.get(binding), confirmed));
              },
            });
            onIntegrationSave(checked);
            close();
          }}
        />
      ) : (
        <div className="flex flex-col gap-ui-3">
          <p className="text-ui-sm text-content-secondary">Choose a provider to connect to this workspace.</p>
          <div className="grid grid-cols-2 gap-ui-2 lg:grid-cols-4">
            {presentations
              .filter((p) => p.Settings !== undefined)
              .map((p) => (
                <button
                  key={p.id}
                  type="button"
                  title={p.description}
                  onClick={() => onEdit(newIntegration(p))}
                  className="ui-focus-ring flex flex-col items-start gap-ui-1 rounded-ui-lg border border-border-subtle bg-yorl-elevated p-ui-3 text-left hover:bg-yorl-highlight"
                >
                  {p.icon ? (
                    <img src={p.icon} alt="" className="size-ui-6 rounded-ui-sm" />
                  ) : (
                    <Unplug aria-hidden="true" className="size-ui-6 text-content-tertiary" />
                  )}
                  <span className="text-ui-sm font-medium text-content-primary">{p.label}</span>
                  <span className="line-clamp-2 text-ui-xs text-content-tertiary">{p.description}</span>
                </button>
              ))}
          </div>
        </div>
      )}
    </ModalDialog>
  );
}
