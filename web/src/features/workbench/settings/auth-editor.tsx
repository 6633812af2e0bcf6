// The fields of one authentication record: its type and what that type needs. Secrets are
// masked inputs that can be revealed; every field takes {{variable}} templates.
import { AUTH_TYPE_OPTIONS, type AuthRecord, type AuthType } from "@/model/auth-defaults";
import { SecretInput } from "@/features/variables-editor";
import { VariableInput } from "@/features/variables-editor";
import { FormField, Select } from "@/ui";

export interface AuthEditorProps {
  value: AuthRecord;
  onChange(value: AuthRecord): void;
  /** Prefix of the element ids, so two editors on one page do not share them. */
  idPrefix: string;
  label: string;
  allowInherit?: boolean;
}

type TextGroup = "bearer" | "basic" | "apiKey";
/** The plain text fields of the simple auth types: group, key, label, secret, placeholder. */
const TEXT_FIELDS: Partial<Record<AuthType, ReadonlyArray<readonly [TextGroup, string, string, boolean, string?]>>> = {
  bearer: [
    ["bearer", "prefix", "Prefix", false],
    ["bearer", "token", "Token", true],
  ],
  basic: [
    ["basic", "username", "Username", false],
    ["basic", "password", "Password", true],
  ],
  "api-key": [
    ["apiKey", "name", "Key name", false, "X-API-Key"],
    ["apiKey", "value", "Key value", true],
  ],
};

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
    <FormField id={id} label={label}>
      {() =>
        secret ? (
          <SecretInput id={id} aria-label={label} value={value} onValueChange={onChange} placeholder={placeholder} />
        ) : (
          <VariableInput id={id} aria-label={label} value={value} onValueChange={onChange} placeholder={placeholder} />
        )
      }
    </FormField>
  );
}

export function AuthEditor({ value, onChange, idPrefix, label, allowInherit = false }: AuthEditorProps) {
  const types = AUTH_TYPE_OPTIONS.filter((option) => allowInherit || option.value !== "inherit");
  const set = <K extends "bearer" | "basic" | "apiKey" | "oauth2">(group: K, patch: Partial<AuthRecord[K]>) =>
    onChange({ ...value, [group]: { ...value[group], ...patch } });
  const id = (name: string) => `${idPrefix}-${name}`;
  return (
    <div role="group" aria-label={label} className="flex flex-col gap-ui-3">
      <FormField label="Auth type">
        <Select
          label={`${label} type`}
          value={value.type}
          options={types}
          onValueChange={(type) => onChange({ ...value, type: type as AuthType })}
        />
      </FormField>
      {value.type in TEXT_FIELDS && (
        <div className="grid grid-cols-2 gap-ui-2">
          {TEXT_FIELDS[value.type]!.map(([group, key, fieldLabel, secret, placeholder]) => (
            <Field
              key={`${group}.${key}`}
              id={id(`${group}-${key}`)}
              label={fieldLabel}
              secret={secret}
              placeholder={placeholder}
              value={(value[group] as Record<string, string>)[key] ?? ""}
              onChange={(text) => set(group, { [key]: text })}
            />
          ))}
          {value.type === "api-key" && (
            <FormField label="Add to">
              <Select
                label="API key placement"
                value={value.apiKey.placement}
                options={PLACEMENTS}
                onValueChange={(placement) =>
                  set("apiKey", { placement: placement as AuthRecord["apiKey"]["placement"] })
                }
              />
            </FormField>
          )}
        </div>
      )}
      {value.type === "oauth2" && (
        <div className="grid grid-cols-2 gap-ui-2">
          <FormField label="Grant type" className="col-span-2">
            <Select
              label="OAuth grant type"
              value={value.oauth2.grantType}
              options={GRANTS}
              onValueChange={(grantType) =>
                set("oauth2", { grantType: grantType as AuthRecord["oauth2"]["grantType"] })
              }
            />
          </FormField>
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
          <FormField label="Client authentication">
            <Select
              label="OAuth client authentication"
              value={value.oauth2.clientAuthentication}
              options={CLIENT_AUTHENTICATION}
              onValueChange={(mode) =>
                set("oauth2", { clientAuthentication: mode as AuthRecord["oauth2"]["clientAuthentication"] })
              }
            />
          </FormField>
        </div>
      )}
    </div>
  );
}
