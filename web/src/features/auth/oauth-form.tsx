// The OAuth 2 form: the client, its endpoints and scopes, and below them the token panel. Any
// edit of the client drops the token it holds, so a changed client never sends the old one's.
import type { VariableActions } from "@/fields";
import type { AuthRecord } from "@/model/auth-defaults";
import { FormField, PanelBoundary, Select } from "@/ui";
import { type AuthContext, heldToken } from "@/engine";
import { editOAuthField, type OAuthField } from "./editor-rules";
import { OAuthTokenPanel } from "./oauth-token-panel";
import type { TokenRuntime } from "./token-runs";
import { VariableField } from "./variable-field";

const GRANTS = [
  { value: "client_credentials", label: "Client Credentials" },
  { value: "authorization_code", label: "Authorization Code + PKCE" },
];
const CLIENT_AUTHENTICATION = [
  { value: "body", label: "Send credentials in body" },
  { value: "basic", label: "Send as Basic Auth header" },
];

export interface OAuthFormProps {
  auth: AuthRecord;
  onAuthChange(auth: AuthRecord): void;
  context: AuthContext;
  runtime: TokenRuntime;
  variableActions?: VariableActions;
}

export function OAuthForm({ auth, onAuthChange, context, runtime, variableActions }: OAuthFormProps) {
  const oauth = auth.oauth2;
  // The panel shows the token only while the record names the client it was obtained for; in
  // another environment it reads "Not authorized", as the send then sees it.
  const held = heldToken(oauth, context.variables ?? {});
  const shown = held === oauth.token ? auth : { ...auth, oauth2: { ...oauth, token: held } };
  const code = oauth.grantType === "authorization_code";
  const edit = <K extends OAuthField>(field: K, value: AuthRecord["oauth2"][K]) => {
    if (field !== "autoRefresh") runtime.clearError();
    onAuthChange(editOAuthField(auth, field, value));
  };
  const text = (
    field: "authorizationUrl" | "tokenUrl" | "clientId" | "clientSecret" | "scopes" | "redirectUri",
    label: string,
    placeholder?: string,
    extra: { secret?: boolean; secretVariablesOnly?: boolean; labelNote?: string } = {},
  ) => (
    <VariableField
      label={label}
      placeholder={placeholder}
      value={oauth[field]}
      variableActions={variableActions}
      onChange={(value) => edit(field, value)}
      {...extra}
    />
  );

  return (
    <div className="flex flex-col gap-ui-3">
      <div className="grid grid-cols-2 gap-ui-2">
        <FormField label="Grant type" className="col-span-2">
          <div className="flex items-center gap-ui-2">
            <Select
              label="OAuth grant type"
              value={oauth.grantType}
              options={GRANTS}
              onValueChange={(grant) => edit("grantType", grant as AuthRecord["oauth2"]["grantType"])}
            />
            {code && (
              <span className="rounded-ui-sm bg-yorl-highlight px-ui-1 text-ui-2xs text-content-secondary">
                PKCE · S256
              </span>
            )}
          </div>
        </FormField>
        {code && text("authorizationUrl", "Authorization URL", "https://auth.example.com/oauth/authorize")}
        {text("tokenUrl", "Token URL", "https://auth.example.com/oauth/token")}
        {text("clientId", "Client ID", "Client ID")}
        {text("clientSecret", "Client Secret", "Client secret", {
          secret: true,
          secretVariablesOnly: true,
          ...(code ? { labelNote: "optional" } : {}),
        })}
        {text("scopes", "Scopes", "read:profile write:orders")}
        {code && text("redirectUri", "Callback URL")}
        <FormField label="Client authentication">
          <Select
            label="OAuth client authentication"
            value={oauth.clientAuthentication}
            options={CLIENT_AUTHENTICATION}
            onValueChange={(mode) => edit("clientAuthentication", mode as AuthRecord["oauth2"]["clientAuthentication"])}
          />
        </FormField>
      </div>
      {/* The token comes from a server: whatever it holds, the client's fields above stay editable. */}
      <PanelBoundary>
        <OAuthTokenPanel
          auth={shown}
          runtime={runtime}
          onAutoRefreshChange={(on) => edit("autoRefresh", on)}
          onClearToken={() => {
            runtime.cancel();
            onAuthChange({ ...auth, oauth2: { ...auth.oauth2, token: null } });
          }}
        />
      </PanelBoundary>
    </div>
  );
}
