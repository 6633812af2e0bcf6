// Where an inheriting record takes its authentication from: the schema connection or one of the
// workspace's shared profiles, and what that resolves to. An inherited OAuth 2 profile can be
// authorized from here: a send that lacks its token asks the user to do so in Auth.
import type { AuthRecord } from "@/model/auth-defaults";
import { Button, FormField, Select } from "@/ui";
import { resolveAuthInheritance, type AuthContext, heldToken } from "@/engine";
import {
  chooseInheritSource,
  inheritChoiceValue,
  inheritProfiles,
  inheritStatus,
  offersInheritChoice,
} from "./editor-rules";
import { expiryText } from "./jwt";
import { TokenRunError, tokenActionLabel } from "./oauth-token-panel";
import type { TokenRuntime } from "./token-runs";

export interface InheritPanelProps {
  auth: AuthRecord;
  onAuthChange(auth: AuthRecord): void;
  context: AuthContext;
  runtime: TokenRuntime;
}

/** The inherited profile's token and the action that gets one, written into the profile. */
function InheritedToken({
  inherited,
  context,
  runtime,
}: {
  inherited: AuthRecord;
  context: AuthContext;
  runtime: TokenRuntime;
}) {
  const token = heldToken(inherited.oauth2, context.variables ?? {});
  return (
    <section aria-label="Inherited access token" className="flex flex-col gap-ui-2">
      <div className="flex flex-wrap items-center gap-ui-2">
        <Button
          type="button"
          variant="brand"
          size="sm"
          disabled={runtime.busy}
          onClick={() => void runtime.run("initial")}
        >
          {tokenActionLabel(inherited, runtime)}
        </Button>
        {runtime.busy && (
          <Button type="button" variant="secondary" size="sm" onClick={runtime.cancel}>
            Cancel
          </Button>
        )}
        <span className="text-ui-xs text-content-tertiary">
          {token ? expiryText(token.expiresAt, runtime.now) : "Not authorized"}
        </span>
      </div>
      <TokenRunError runtime={runtime} />
    </section>
  );
}

export function InheritPanel({ auth, onAuthChange, context, runtime }: InheritPanelProps) {
  const status = inheritStatus(auth, context);
  const resolved = resolveAuthInheritance(auth, context);
  const inherited = resolved.error === undefined ? resolved.auth : undefined;
  const options = [
    ...(context.schema ? [{ value: "schema", label: `Schema: ${context.schema.name}` }] : []),
    ...inheritProfiles(context).map((profile) => ({ value: profile.id, label: profile.name })),
  ];
  return (
    <div className="flex flex-col gap-ui-2">
      {offersInheritChoice(context) && (
        <FormField label="Shared authentication profile">
          <Select
            size="lg"
            label="Inherit authentication from"
            value={inheritChoiceValue(auth, context)}
            options={options}
            onValueChange={(value) => onAuthChange(chooseInheritSource(auth, value))}
          />
        </FormField>
      )}
      {"error" in status ? (
        <p role="alert" className="text-ui-sm text-accent-red">
          {status.error}
        </p>
      ) : (
        <p role="status" className="text-ui-sm text-content-secondary">
          {status.text}
        </p>
      )}
      {inherited?.type === "oauth2" && <InheritedToken inherited={inherited} context={context} runtime={runtime} />}
    </div>
  );
}
