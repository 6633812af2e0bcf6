// The settings of a schema connection: its name, the endpoint its requests and introspection go
// to, whether it is the workspace's default, the auth and the headers of introspection.
import { useState } from "react";
import { AuthEditor, type TokenRuntime } from "@/features/auth";
import { type AuthContext } from "@/engine";
import { TemplateInput, usePendingText } from "@/fields";
import { flushPendingEdits } from "@/lib/pending-edits";
import type { Request, SchemaDocument } from "@/model/workspace";
import { Button, FormField, ModalDialog, Switch, TabList } from "@/ui";
import { IntrospectionHeadersEditor } from "./introspection-headers-editor";

export const SETTINGS_TITLE = "Schema Connection settings";
const TABS = [
  { value: "general", label: "General" },
  { value: "auth", label: "Authentication" },
  { value: "headers", label: "Introspection headers" },
] as const;
type SettingsTab = (typeof TABS)[number]["value"];

export interface ConnectionSettingsDialogProps {
  document: SchemaDocument;
  request: Request;
  setRequest(update: (previous: Request) => Request): void;
  /** What the auth inherits from, and the token runtime of the editor. */
  authContext: AuthContext;
  tokens: TokenRuntime;
  isDefault: boolean;
  onDefaultChange(): void;
  onChange(patch: Partial<SchemaDocument>): void;
  onClose(): void;
}

export function endpointHint(document: Pick<SchemaDocument, "source">): string {
  return document.source === "file"
    ? "The imported file describes the schema. Requests are sent to this endpoint."
    : "Requests and schema introspection use this endpoint.";
}

export function ConnectionSettingsDialog(props: ConnectionSettingsDialogProps) {
  const { document, request, setRequest } = props;
  const [tab, setTab] = useState<SettingsTab>("general");
  // The endpoint is part of the connection's cache identity and of the workspace: writing it on
  // every key made the whole workbench follow each one. It is held like the request's own fields,
  // so whatever acts (a close of the dialog or the window, a tab, a send) has it written first.
  const endpoint = usePendingText(request.url, (url) => setRequest((previous) => ({ ...previous, url })));
  const close = () => {
    flushPendingEdits();
    props.onClose();
  };
  return (
    <ModalDialog title={SETTINGS_TITLE} onClose={close} className="w-ui-dialog-lg">
      <div className="flex min-h-0 flex-col gap-ui-3">
        <TabList
          id="schema-connection-settings"
          panelId="schema-connection-settings-panel"
          label={SETTINGS_TITLE}
          value={tab}
          options={TABS}
          onValueChange={(value) => {
            flushPendingEdits();
            setTab(value as SettingsTab);
          }}
        />
        <div
          id="schema-connection-settings-panel"
          role="tabpanel"
          aria-labelledby={`schema-connection-settings-${tab}`}
          className="flex min-h-0 flex-col gap-ui-3 overflow-auto"
        >
          {tab === "general" && (
            <>
              <FormField
                label="Connection name"
                value={document.name}
                onChange={(event) => props.onChange({ name: event.target.value })}
              />
              <FormField label="Request endpoint" hint={endpointHint(document)}>
                {({ id, describedBy }) => (
                  <TemplateInput
                    id={id}
                    aria-label="Request endpoint"
                    aria-describedby={describedBy}
                    code
                    value={endpoint.text}
                    onValueChange={endpoint.change}
                    onBlur={endpoint.onBlur}
                    onKeyDown={endpoint.onKeyDown}
                  />
                )}
              </FormField>
              <label className="flex items-center justify-between gap-ui-2 text-ui-sm">
                Use as the workspace default schema
                <Switch
                  label="Use as the workspace default schema"
                  checked={props.isDefault}
                  onCheckedChange={() => props.onDefaultChange()}
                />
              </label>
            </>
          )}
          {tab === "auth" && (
            <AuthEditor
              auth={request.auth}
              onAuthChange={(auth) => setRequest((previous) => ({ ...previous, auth }))}
              context={props.authContext}
              runtime={props.tokens}
              secureStorageOnly
              idPrefix="schema-connection-auth"
              ariaLabel="Schema connection authentication"
            />
          )}
          {tab === "headers" && (
            <IntrospectionHeadersEditor
              headers={request.headers}
              onChange={(headers) => setRequest((previous) => ({ ...previous, headers }))}
            />
          )}
        </div>
        <div className="flex justify-end">
          <Button onClick={close}>Done</Button>
        </div>
      </div>
    </ModalDialog>
  );
}
