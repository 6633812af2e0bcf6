// Authentication profiles that requests of the workspace choose through their "Inherit"
// authentication. A profile is edited as a copy; nothing is stored before it is saved.
import { Pencil, Plus, Trash2 } from "lucide-react";
import type { AuthProfile } from "@/model/workspace";
import type { VariableActions } from "@/fields";
import { Button, Checkbox, useTabState } from "@/ui";
import { ProfileEditor } from "./profile-editor";
import { authTypeLabel, createAuthProfile, saveProfile, scopeLabel, type RequestConfig } from "./settings-rules";

export function SharedAuthSection({
  config,
  onConfigChange,
  variables,
  variableActions,
}: {
  config: RequestConfig;
  onConfigChange(config: RequestConfig): void;
  variables: Record<string, string>;
  variableActions: VariableActions;
}) {
  const [editing, setEditing] = useTabState<AuthProfile | null>("settings.editingAuth", null);
  const stored = editing !== null && config.auth.some((p) => p.id === editing.id);
  const setProfiles = (auth: AuthProfile[]) => onConfigChange({ ...config, auth });

  const editor = editing && (
    <ProfileEditor
      key={editing.id}
      profile={editing}
      onChange={(update) =>
        setEditing((current) => (current !== null && current.id === editing.id ? update(current) : current))
      }
      variables={variables}
      variableActions={variableActions}
      onCancel={() => setEditing(null)}
      onSave={() => {
        onConfigChange(saveProfile(config, editing, variables));
        setEditing(null);
      }}
    />
  );

  return (
    <div className="flex flex-col gap-ui-3">
      <div className="flex items-start justify-between gap-ui-3">
        <div>
          <h2 className="text-ui-md font-semibold text-content-primary">Shared authentication</h2>
          <p className="text-ui-sm text-content-secondary">
            Add reusable profiles and select the required profile from each request’s Inherit authentication.
          </p>
        </div>
        <Button
          type="button"
          variant="secondary"
          size="sm"
          disabled={editing !== null}
          onClick={() => setEditing(createAuthProfile())}
        >
          <Plus aria-hidden="true" className="size-ui-3" />
          Add shared auth
        </Button>
      </div>
      {editing !== null && !stored && editor}
      {config.auth.length === 0 && editing === null ? (
        <p className="rounded-ui-lg border border-dashed border-border-subtle p-ui-4 text-center text-ui-sm text-content-tertiary">
          No shared authentication profiles.
        </p>
      ) : (
        <ul className="flex flex-col gap-ui-2">
          {config.auth.map((profile) =>
            stored && editing?.id === profile.id ? (
              <li key={profile.id}>{editor}</li>
            ) : (
              <li
                key={profile.id}
                className="flex items-center gap-ui-2 rounded-ui-lg border border-border-subtle px-ui-3 py-ui-2"
              >
                <Checkbox
                  checked={profile.enabled}
                  label={`Enable ${profile.name}`}
                  hideLabel
                  onCheckedChange={(enabled) =>
                    setProfiles(config.auth.map((p) => (p.id === profile.id ? { ...p, enabled } : p)))
                  }
                />
                <div className="flex min-w-0 flex-1 flex-col">
                  <span className="truncate text-ui-sm text-content-primary">{profile.name}</span>
                  <span className="truncate text-ui-xs text-content-tertiary">
                    {`${authTypeLabel(profile.value)} · ${scopeLabel(profile.scope)}`}
                  </span>
                </div>
                <Button
                  type="button"
                  variant="ghost"
                  size="icon"
                  aria-label={`Edit ${profile.name}`}
                  title={`Edit ${profile.name}`}
                  disabled={editing !== null}
                  onClick={() => setEditing(structuredClone(profile))}
                >
                  <Pencil aria-hidden="true" className="size-ui-3" />
                </Button>
                <Button
                  type="button"
                  variant="ghost"
                  size="icon"
                  aria-label={`Delete ${profile.name}`}
                  title={`Delete ${profile.name}`}
                  className="text-accent-red"
                  onClick={() => setProfiles(config.auth.filter((p) => p.id !== profile.id))}
                >
                  <Trash2 aria-hidden="true" className="size-ui-3" />
                </Button>
              </li>
            ),
          )}
        </ul>
      )}
    </div>
  );
}
