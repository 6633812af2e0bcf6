// The one editor of an auth record, wherever a record is edited: a request, a schema
// connection, a workspace profile or a trace integration. It picks the kind, fills in that
// kind's credentials with {{variable}} support, chooses where an inheriting record comes from,
// and manages OAuth 2 tokens through the token runtime it is given.
import type { VariableActions } from "@/fields";
import type { AuthRecord, AuthType } from "@/model/auth-defaults";
import { FormField, Select, TabList } from "@/ui";
import { sentSlot, slotValue, type AuthContext } from "@/engine";
import { BearerForm } from "./bearer-form";
import { authTypeOptions, chooseAuthType } from "./editor-rules";
import { InheritPanel } from "./inherit-panel";
import { OAuthForm } from "./oauth-form";
import type { TokenRuntime } from "./token-runs";
import { VariableField } from "./variable-field";

export interface AuthEditorProps {
  auth: AuthRecord;
  onAuthChange(auth: AuthRecord): void;
  context: AuthContext;
  runtime: TokenRuntime;
  /** Off where the record cannot inherit (a workspace profile). */
  allowInherit?: boolean;
  /** The bearer token is always kept as a secret; the switch is not offered. */
  secureStorageOnly?: boolean;
  /** Prefix of the element ids, so two editors on one page do not share them. */
  idPrefix?: string;
  ariaLabel?: string;
  variableActions?: VariableActions;
}

const PLACEMENTS = [
  { value: "header", label: "Header" },
  { value: "query", label: "Query param" },
  { value: "cookie", label: "Cookie" },
];

export function AuthEditor({
  auth,
  onAuthChange,
  context,
  runtime,
  allowInherit = true,
  secureStorageOnly = false,
  idPrefix = "request",
  ariaLabel,
  variableActions,
}: AuthEditorProps) {
  const panelId = `${idPrefix}-section-auth`;
  // A secret field left empty on purpose (one the file named and that was refused on reading, one
  // not copied from another resource) says why until the user enters a value of their own.
  const slot = sentSlot(auth);
  const note =
    slot !== undefined && slotValue(auth, slot) === ""
      ? (auth.setAsideSecrets?.[slot]?.message ?? auth.secretNote)
      : undefined;
  const field = (
    label: string,
    value: string,
    onChange: (text: string) => void,
    placeholder: string,
    secret = false,
  ) => (
    <VariableField
      label={label}
      value={value}
      placeholder={placeholder}
      secret={secret}
      variableActions={variableActions}
      onChange={onChange}
    />
  );
  const setBasic = (patch: Partial<AuthRecord["basic"]>) =>
    onAuthChange({ ...auth, basic: { ...auth.basic, ...patch } });
  const setApiKey = (patch: Partial<AuthRecord["apiKey"]>) =>
    onAuthChange({ ...auth, apiKey: { ...auth.apiKey, ...patch } });

  const form = () => {
    switch (auth.type) {
      case "none":
        return <p className="text-ui-sm text-content-tertiary">No authentication</p>;
      case "bearer":
        return (
          <BearerForm
            auth={auth}
            onAuthChange={onAuthChange}
            context={context}
            now={runtime.now}
            secureStorageOnly={secureStorageOnly}
            variableActions={variableActions}
          />
        );
      case "basic":
        return (
          <div className="grid grid-cols-2 gap-ui-2">
            {field("Username", auth.basic.username, (username) => setBasic({ username }), "Username")}
            {field("Password", auth.basic.password, (password) => setBasic({ password }), "Password", true)}
          </div>
        );
      case "api-key":
        return (
          <div className="grid grid-cols-2 gap-ui-2">
            {field(
              "Key name",
              auth.apiKey.name,
              (name) => setApiKey({ name }),
              auth.apiKey.placement === "header" ? "X-API-Key" : "api_key",
            )}
            {field("Key value", auth.apiKey.value, (value) => setApiKey({ value }), "Enter API key", true)}
            <FormField label="Add to">
              <Select
                label="Add API key to"
                value={auth.apiKey.placement}
                options={PLACEMENTS}
                onValueChange={(placement) => setApiKey({ placement: placement as AuthRecord["apiKey"]["placement"] })}
              />
            </FormField>
          </div>
        );
      case "oauth2":
        return (
          <OAuthForm
            auth={auth}
            onAuthChange={onAuthChange}
            context={context}
            runtime={runtime}
            variableActions={variableActions}
          />
        );
      case "inherit":
        return <InheritPanel auth={auth} onAuthChange={onAuthChange} context={context} runtime={runtime} />;
    }
  };

  return (
    <div className="flex flex-col gap-ui-3">
      <TabList
        id={`${idPrefix}-auth-type`}
        panelId={panelId}
        label="Authentication type"
        value={auth.type}
        options={authTypeOptions(allowInherit)}
        onValueChange={(type) => {
          runtime.clearError();
          onAuthChange(chooseAuthType(auth, type as AuthType, context));
        }}
      />
      <div
        id={panelId}
        role="tabpanel"
        aria-label={ariaLabel ?? "Request authentication"}
        className="flex flex-col gap-ui-3"
      >
        {form()}
        {note !== undefined && (
          <p role="note" className="text-ui-sm text-content-secondary">
            {note}
          </p>
        )}
      </div>
    </div>
  );
}
