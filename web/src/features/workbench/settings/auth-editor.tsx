// The fields of one authentication record: its type and what that type needs. Secrets are
// masked inputs that can be revealed; every field takes {{variable}} templates.
import { AUTH_TYPE_OPTIONS, type AuthRecord, type AuthType } from "@/features/auth/defaults";
import { SecretInput } from "@/features/variables-editor/secret-input";
import { VariableInput } from "@/features/variables-editor/variable-input";
import { Select } from "@/ui";

export interface AuthEditorProps {
  value: AuthRecord;
  onChange(value: AuthRecord): void;
  /** Prefix of the element ids, so two editors on one page do not share them. */
  idPrefix: string;
  label: string;
  allowInherit?: boolean;
}

const PLACEMENTS = [
  { value: "header", label: "Header" },
  { value: "query", label: "Query parameter" },
  { value: "cookie", label: "Cookie" },
];
const GRANTS = [
  { value: "client_credentials", label: "Client credentials" },
  { value: "authorization_code", label: "Authorization code (PKCE)" },
];
const CLIENT_AUTHENTICATION = [
  { value: "body", label: "Credentials in body" },
  { value: "basic", label: "Basic auth header" },
];

function Field({
  id,
  label,
  value,
  onChange,
  secret = false,
  placeholder,
}: {
  id: string;
  label: string;
  value: string;
  onChange(value: string): void;
  secret?: boolean;
  placeholder?: string;
}) {
  return (
    <div className="flex min-w-0 flex-col gap-ui-1">
      <label htmlFor={id} className="text-ui-xs font-medium text-content-secondary">
        {label}
      </label>
      {secret ? (
        <SecretInput id={id} aria-label={label} value={value} onValueChange={onChange} placeholder={placeholder} />
      ) : (
        <VariableInput id={id} aria-label={label} value={value} onValueChange={onChange} placeholder={placeholder} />
      )}
    </div>
  );
}

export function AuthEditor({ value, onChange, idPrefix, label, allowInherit = false }: AuthEditorProps) {
  const types = AUTH_TYPE_OPTIONS.filter((option) => allowInherit || option.value !== "inherit");
  const set = <K extends "bearer" | "basic" | "apiKey" | "oauth2">(group: K, patch: Partial<AuthRecord[K]>) =>
    onChange({ ...value, [group]: { ...value[group], ...patch } });
  const id = (name: string) => `${idPrefix}-${name}`;
  return (
    <div role="group" aria-label={label} className="flex flex-col gap-ui-3">
      <div className="flex flex-col gap-ui-1">
        <span className="text-ui-xs font-medium text-content-secondary">Auth type</span>
        <Select
          label={`${label} type`}
          value={value.type}
          options={types}
          onValueChange={(type) => onChange({ ...value, type: type as AuthType })}
        />
      </div>
      {value.type === "bearer" && (
        <div className="grid grid-cols-[1fr_3fr] gap-ui-2">
          <Field
            id={id("bearer-prefix")}
            label="Prefix"
            value={value.bearer.prefix}
            onChange={(prefix) => set("bearer", { prefix })}
          />
          <Field
            id={id("bearer-token")}
            label="Token"
            secret
            value={value.bearer.token}
            onChange={(token) => set("bearer", { token })}
          />
        </div>
      )}
      {value.type === "basic" && (
        <div className="grid grid-cols-2 gap-ui-2">
          <Field
            id={id("basic-username")}
            label="Username"
            value={value.basic.username}
            onChange={(username) => set("basic", { username })}
          />
          <Field
            id={id("basic-password")}
            label="Password"
            secret
            value={value.basic.password}
            onChange={(password) => set("basic", { password })}
          />
        </div>
      )}
      {value.type === "api-key" && (
        <div className="grid grid-cols-2 gap-ui-2">
          <Field
            id={id("api-key-name")}
            label="Key name"
            placeholder="X-API-Key"
            value={value.apiKey.name}
            onChange={(name) => set("apiKey", { name })}
          />
          <Field
            id={id("api-key-value")}
            label="Key value"
            secret
            value={value.apiKey.value}
            onChange={(keyValue) => set("apiKey", { value: keyValue })}
          />
          <div className="flex flex-col gap-ui-1">
            <span className="text-ui-xs font-medium text-content-secondary">Add to</span>
            <Select
              label="API key placement"
              value={value.apiKey.placement}
              options={PLACEMENTS}
              onValueChange={(placement) =>
                set("apiKey", { placement: placement as AuthRecord["apiKey"]["placement"] })
              }
            />
          </div>
        </div>
      )}
      {value.type === "oauth2" && (
        <div className="grid grid-cols-2 gap-ui-2">
          <div className="col-span-2 flex flex-col gap-ui-1">
            <span className="text-ui-xs font-medium text-content-secondary">Grant type</span>
            <Select
              label="OAuth grant type"
              value={value.oauth2.grantType}
              options={GRANTS}
              onValueChange={(grantType) =>
                set("oauth2", { grantType: grantType as AuthRecord["oauth2"]["grantType"] })
              }
            />
          </div>
          {value.oauth2.grantType === "authorization_code" && (
            <Field
              id={id("oauth-authorization-url")}
              label="Authorization URL"
              value={value.oauth2.authorizationUrl}
              onChange={(authorizationUrl) => set("oauth2", { authorizationUrl })}
            />
          )}
          <Field
            id={id("oauth-token-url")}
            label="Token URL"
            value={value.oauth2.tokenUrl}
            onChange={(tokenUrl) => set("oauth2", { tokenUrl })}
          />
          <Field
            id={id("oauth-client-id")}
            label="Client ID"
            value={value.oauth2.clientId}
            onChange={(clientId) => set("oauth2", { clientId })}
          />
          <Field
            id={id("oauth-client-secret")}
            label="Client secret"
            secret
            value={value.oauth2.clientSecret}
            onChange={(clientSecret) => set("oauth2", { clientSecret })}
          />
          <Field
            id={id("oauth-scopes")}
            label="Scopes"
            value={value.oauth2.scopes}
            onChange={(scopes) => set("oauth2", { scopes })}
          />
          {value.oauth2.grantType === "authorization_code" && (
            <Field
              id={id("oauth-redirect-uri")}
              label="Redirect URI"
              value={value.oauth2.redirectUri}
              onChange={(redirectUri) => set("oauth2", { redirectUri })}
            />
          )}
          <div className="flex flex-col gap-ui-1">
            <span className="text-ui-xs font-medium text-content-secondary">Client authentication</span>
            <Select
              label="OAuth client authentication"
              value={value.oauth2.clientAuthentication}
              options={CLIENT_AUTHENTICATION}
              onValueChange={(mode) =>
                set("oauth2", { clientAuthentication: mode as AuthRecord["oauth2"]["clientAuthentication"] })
              }
            />
          </div>
        </div>
      )}
    </div>
  );
}
