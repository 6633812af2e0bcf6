// The Authentication tab of a connection's settings: the auth introspection is sent with, which
// requests bound to the connection inherit.
import { AUTH_TYPE_OPTIONS, type AuthRecord, type AuthType } from "@/model/auth-defaults";
import { FormField, Select } from "@/ui";

export interface ConnectionAuthTabProps {
  auth: AuthRecord;
  onChange(auth: AuthRecord): void;
}

export function ConnectionAuthTab({ auth, onChange }: ConnectionAuthTabProps) {
  return (
    <div className="flex flex-col gap-ui-3">
      <Select
        label="Authentication type"
        value={auth.type}
        options={AUTH_TYPE_OPTIONS}
        onValueChange={(type) => onChange({ ...auth, type: type as AuthType })}
      />
      {auth.type === "bearer" && (
        <FormField
          label="Token"
          secret
          value={auth.bearer.token}
          onChange={(event) => onChange({ ...auth, bearer: { ...auth.bearer, token: event.target.value } })}
        />
      )}
    </div>
  );
}
