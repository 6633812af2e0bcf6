// The headers sent with introspection, each named row with its "store securely" switch. A name
// that says it carries a credential is always stored securely, whatever its row says. A row whose
// file names a secret it may not read says why beside its switch until a value is entered.
import { HeadersEditor } from "@/fields";
import { isSecretHeaderName } from "@/features/workspaces";
import type { HeaderRow } from "@/model/workspace";
import { Switch } from "@/ui";

export interface IntrospectionHeadersEditorProps {
  headers: readonly HeaderRow[];
  onChange(headers: HeaderRow[]): void;
}

export function IntrospectionHeadersEditor({ headers, onChange }: IntrospectionHeadersEditorProps) {
  const named = headers.filter((row) => row.name.trim() !== "");
  const setSecret = (id: string, secret: boolean) =>
    onChange(headers.map((row) => (row.id === id ? { ...row, secret } : row)));
  return (
    <div className="flex flex-col gap-ui-3">
      <HeadersEditor headers={headers} onHeadersChange={onChange} onWorkspaceHeaderEnabledChange={() => {}} />
      {named.length > 0 && (
        <ul aria-label="Secure storage" className="flex flex-col gap-ui-1">
          {named.map((row) => {
            const forced = isSecretHeaderName(row.name);
            const label = `Store ${row.name} securely`;
            return (
              <li key={row.id} className="flex flex-col gap-ui-1 text-ui-sm">
                <div className="flex items-center justify-between gap-ui-2">
                  <span className="truncate text-content-secondary">{label}</span>
                  <Switch
                    label={label}
                    checked={forced || row.secret === true}
                    disabled={forced}
                    onCheckedChange={(on) => setSecret(row.id, on)}
                  />
                </div>
                {row.refusedSecret !== undefined && row.value === "" && (
                  <p role="alert" className="text-ui-xs text-accent-red">
                    {row.refusedSecret}
                  </p>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
