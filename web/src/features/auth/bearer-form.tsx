// The bearer token form: the prefix, the token (a pasted "Bearer …" loses the word), whether
// the token is kept as a secret, and, for a token that is a JWT, its header and claims. The
// JWT is decoded for display only; its signature is never checked and nothing trusts it.
import { useMemo, useState } from "react";
import type { VariableActions } from "@/fields";
import type { AuthRecord } from "@/model/auth-defaults";
import { mergeClassNames } from "@/lib/class-names";
import { Button, Checkbox, FormField, JsonPreview, Select } from "@/ui";
import { resolveBearerToken, type AuthContext } from "@/engine";
import { bearerTokenEdit } from "./editor-rules";
import { decodeJwt, expiryText } from "./jwt";
import { VariableField } from "./variable-field";

const PREFIXES = [
  { value: "Bearer", label: "Bearer" },
  { value: "Token", label: "Token" },
  { value: "", label: "No prefix" },
];

export interface BearerFormProps {
  auth: AuthRecord;
  onAuthChange(auth: AuthRecord): void;
  context: AuthContext;
  now: number;
  secureStorageOnly: boolean;
  variableActions?: VariableActions;
}

/** The token as it is sent, decoded when it is a JWT; a token that cannot be resolved shows nothing. */
function sentJwt(auth: AuthRecord, context: AuthContext) {
  try {
    return decodeJwt(resolveBearerToken(auth, context));
  } catch {
    return null;
  }
}

export function BearerForm({ auth, onAuthChange, context, now, secureStorageOnly, variableActions }: BearerFormProps) {
  const [expanded, setExpanded] = useState(false);
  const setBearer = (patch: Partial<AuthRecord["bearer"]>) =>
    onAuthChange({ ...auth, bearer: { ...auth.bearer, ...patch } });
  // Decoded from the written token: the field holds what is typed until the typing pauses.
  const jwt = useMemo(() => sentJwt(auth, context), [auth, context]);
  const expired = jwt?.expiresAt !== undefined && jwt.expiresAt <= now;
  const prefixes = PREFIXES.some((option) => option.value === auth.bearer.prefix)
    ? PREFIXES
    : [...PREFIXES, { value: auth.bearer.prefix, label: auth.bearer.prefix }];

  return (
    <section aria-label="Bearer credentials" className="flex flex-col gap-ui-3">
      <h3 className="text-ui-sm font-medium text-content-primary">Bearer credentials</h3>
      <div className="grid grid-cols-[auto_1fr] items-end gap-ui-2">
        <FormField label="Token prefix">
          <Select
            label="Token prefix"
            value={auth.bearer.prefix}
            options={prefixes}
            onValueChange={(prefix) => setBearer({ prefix })}
          />
        </FormField>
        <VariableField
          label="Bearer token"
          secret
          placeholder="Paste your token"
          value={auth.bearer.token}
          variableActions={variableActions}
          edit={bearerTokenEdit}
          onChange={(token) => setBearer({ token })}
        />
      </div>
      {!secureStorageOnly && (
        <Checkbox
          label="Store token as secret"
          checked={auth.credentialStorage?.bearer !== "plain"}
          onCheckedChange={(secret) =>
            onAuthChange({
              ...auth,
              credentialStorage: { ...auth.credentialStorage, bearer: secret ? "secret" : "plain" },
            })
          }
        />
      )}
      {jwt && (
        <div className="flex flex-col gap-ui-2">
          <div className="flex items-center gap-ui-2">
            <Button type="button" variant="secondary" size="xs" onClick={() => setExpanded((open) => !open)}>
              {`${expanded ? "Hide" : "Inspect"} JWT`}
            </Button>
            <span className={mergeClassNames("text-ui-xs", expired ? "text-accent-red" : "text-content-tertiary")}>
              {jwt.expiresAt === undefined ? "No exp claim" : expiryText(jwt.expiresAt, now)}
            </span>
          </div>
          {expanded && (
            <div className="grid grid-cols-2 gap-ui-2">
              {(
                [
                  ["Header", jwt.header],
                  ["Claims", jwt.claims],
                ] as const
              ).map(([title, value]) => (
                <div key={title} className="flex min-w-0 flex-col gap-ui-1">
                  <h4 className="text-ui-xs font-medium text-content-secondary">{title}</h4>
                  <JsonPreview label={`${title} JWT JSON`} value={value} />
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </section>
  );
}
