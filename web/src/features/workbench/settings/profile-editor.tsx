// The editor of one shared authentication profile: its name, the requests it applies to and
// its authentication, with a token runtime of its own so that a token obtained here lands in
// the copy being edited and is stored with it on save.
import { useCallback, useEffect, useMemo, useState } from "react";
import { AuthEditor, useOAuthToken } from "@/features/auth";
import { type AuthContext } from "@/engine";
import type { VariableActions } from "@/fields";
import type { AuthRecord } from "@/model/auth-defaults";
import type { AuthProfile } from "@/model/workspace";
import { Button, FormField, Select } from "@/ui";
import { canSaveProfile, PROFILE_SCOPE_OPTIONS, type SharedScope } from "./settings-rules";

export interface ProfileEditorProps {
  profile: AuthProfile;
  /** Applied to the copy as it is when the change lands, also for a token that arrives late. */
  onChange(update: (profile: AuthProfile) => AuthProfile): void;
  onCancel(): void;
  onSave(): void;
  variables: Record<string, string>;
  variableActions: VariableActions;
}

type Draft = { auth: AuthRecord };

export function ProfileEditor({ profile, onChange, onCancel, onSave, variables, variableActions }: ProfileEditorProps) {
  // A run started here goes through the door like every other: a token URL a file changed is
  // refused until saving the profile binds the client secret to it too.
  const draft = useMemo<Draft>(() => ({ auth: profile.value }), [profile.value]);
  const setDraft = useCallback(
    (update: (previous: Draft) => Draft) =>
      onChange((current) => ({ ...current, value: update({ auth: current.value }).auth })),
    [onChange],
  );
  const [context, setContext] = useState<AuthContext>(() => ({ variables }));
  useEffect(() => setContext({ variables }), [variables]);
  const runtime = useOAuthToken(draft, setDraft, context, setContext);

  return (
    <div
      role="group"
      aria-label={`Edit authentication ${profile.name === "" ? "New profile" : profile.name}`}
      className="flex flex-col gap-ui-3 rounded-ui-lg border border-border-default bg-yorl-surface p-ui-3"
    >
      <div className="grid grid-cols-2 gap-ui-3">
        <FormField
          label="Auth name"
          placeholder="Production API auth"
          value={profile.name}
          onChange={(event) => {
            const name = event.target.value;
            onChange((current) => ({ ...current, name }));
          }}
        />
        <FormField label="Applies to" className="gap-ui-2">
          <Select
            size="lg"
            label="Requests using this authentication"
            value={profile.scope}
            options={PROFILE_SCOPE_OPTIONS}
            onValueChange={(scope) => onChange((current) => ({ ...current, scope: scope as SharedScope }))}
          />
        </FormField>
      </div>
      <AuthEditor
        auth={profile.value}
        onAuthChange={(value) => onChange((current) => ({ ...current, value }))}
        context={context}
        runtime={runtime}
        allowInherit={false}
        idPrefix="workspace-shared"
        ariaLabel="Workspace shared authentication"
        variableActions={variableActions}
      />
      <div className="flex justify-end gap-ui-2">
        <Button type="button" variant="ghost" size="sm" onClick={onCancel}>
          Cancel
        </Button>
        <Button type="button" variant="brand" size="sm" disabled={!canSaveProfile(profile)} onClick={onSave}>
          Save authentication
        </Button>
      </div>
    </div>
  );
}
