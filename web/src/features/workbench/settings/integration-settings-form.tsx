// The settings form of a trace integration: its name, endpoint, authentication (kept whole in
// the secure store) and the trace propagation it asks requests to carry.
import { ChevronDown, ChevronRight } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AuthEditor, useOAuthToken, type TokenHome } from "@/features/auth";
import { keepIntegrationToken } from "@/features/traces";
import type { AuthContext } from "@/engine";
import { boundIntegrationAuth } from "@/features/traces";
import {
  KeyValueEditor,
  COMMON_HEADER_NAMES,
  isValidHeaderName,
  type EditorRow,
  VariableActionsProvider,
  VariableInput,
} from "@/fields";
import { SAMPLE_REQUEST } from "@/model/sample-request";
import { createDefaultAuth } from "@/model/auth-defaults";
import type { Request } from "@/model/workspace";
import { Button, Collapsible, FIELD_LABEL, FormField, Select, useTabState } from "@/ui";
import {
  AUTH_READ_FAILED,
  canSaveIntegration,
  headerEditorRows,
  headersFromEditorRows,
  initialEndpoint,
  initialTracing,
  INTEGRATION_SAVE_FAILED,
  saveIntegrationEdits,
  savedAuthentication,
  type IntegrationTracing,
} from "./integration-form-rules";
import type { IntegrationSettingsProps } from "./integrations";

const PROPAGATION_OPTIONS = [
  { value: "off", label: "Off" },
  { value: "w3c", label: "W3C Trace Context" },
  { value: "b3", label: "B3" },
];

const REQUEST_HEADERS_HELP =
  "Leave empty for standard headers. Values support {{$traceparent}}, {{$b3}}, {{$traceId}}, {{$spanId}} and workspace variables.";
const RESPONSE_HEADERS_HELP = "Map your response header name to traceparent, b3 or traceId.";

function HeaderRows({
  list,
  title,
  help,
  headers,
  onChange,
}: {
  list: "requestHeaders" | "responseHeaders";
  title: string;
  help: string;
  headers: IntegrationTracing["requestHeaders"];
  onChange(headers: IntegrationTracing["requestHeaders"]): void;
}) {
  const rows = headerEditorRows(list, headers);
  return (
    <div className="flex flex-col gap-ui-1">
      <span className={FIELD_LABEL}>{title}</span>
      <p className="text-ui-xs text-content-tertiary">{help}</p>
      <KeyValueEditor<EditorRow>
        entries={rows}
        createEmptyEntry={(entries) => ({ id: `${list}-${entries.length}`, key: "", value: "", enabled: true })}
        onEntriesChange={(next) => onChange(headersFromEditorRows(next))}
        keyLabel={title === "Request headers" ? "request header" : "response header"}
        title={title}
        keyPlaceholder="Header-name"
        valuePlaceholder="value"
        keySuggestions={COMMON_HEADER_NAMES}
        isKeyValid={isValidHeaderName}
        valueFont="code"
      />
    </div>
  );
}

/** Reads the saved authentication once the form opens, unless an edit of it is already kept. */
function useSavedAuthentication(
  value: IntegrationSettingsProps["value"],
  getCredential: IntegrationSettingsProps["getCredential"] | undefined,
  draft: Request,
  setDraft: (update: (previous: Request) => Request) => void,
) {
  const [loaded, setLoaded] = useState(false);
  const [error, setError] = useState("");
  const configAuth = value.config.auth;
  const editing = draft.auth;
  const keepEdit = editing.type !== "none";
  useEffect(() => {
    let current = true;
    savedAuthentication(configAuth, getCredential, keepEdit ? editing : createDefaultAuth()).then(
      (auth) => {
        if (!current) return;
        if (auth) setDraft((previous) => ({ ...previous, auth }));
        setLoaded(true);
      },
      () => {
        if (current) setError(AUTH_READ_FAILED);
      },
    );
    return () => {
      current = false;
    };
    // The read answers for the integration and its configured slot; later edits do not ask again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value.id, configAuth, getCredential, setDraft]);
  return { loaded, error, setError };
}

/**
 * Where a token obtained here is kept the moment it arrives, whether these settings are still
 * open or not (the provider has spent the refresh token it was sent by then): one for the profile
 * the authentication inherits goes to that profile; one for the integration's own record goes
 * into the record stored for it, which the next start and every lookup read, and while the form
 * is open into the copy being edited too. Either is read with the values last in force here.
 */
function useTokenHome(
  props: IntegrationSettingsProps,
  setDraft: (update: (previous: Request) => Request) => void,
  variables: Record<string, string>,
): TokenHome {
  const latest = useRef({ props, setDraft, variables });
  latest.current = { props, setDraft, variables };
  // A form closed meanwhile has no copy to show it in: its edits were dropped with it.
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  return useCallback<TokenHome>((id, update) => {
    const { props: now, setDraft: show, variables: values } = latest.current;
    if (id !== now.tokenRecordId) {
      now.onProfileToken?.(id, update);
      return;
    }
    const slot = { get: () => now.getCredential("auth"), set: (text: string) => now.setCredential("auth", text) };
    void keepIntegrationToken(slot, update, values);
    if (open.current) show((previous) => ({ ...previous, auth: update(previous.auth, values) }));
  }, []);
}

export function IntegrationSettingsForm(props: IntegrationSettingsProps) {
  const { value, variables = {}, variableActions, onCancel } = props;
  const key = `integration.${value.id}`;
  const [headersOpen, setHeadersOpen] = useTabState(`${key}.headersOpen`, false);
  const [name, setName] = useTabState(`${key}.name`, value.name);
  const [endpoint, setEndpoint] = useTabState(`${key}.endpoint`, () => initialEndpoint(value));
  const [tracing, setTracing] = useTabState<IntegrationTracing>(`${key}.tracing`, () => initialTracing(value));
  const [draft, setDraft] = useTabState<Request>(`${key}.auth`, () => ({
    ...SAMPLE_REQUEST,
    auth: createDefaultAuth(),
  }));
  const { loaded, error, setError } = useSavedAuthentication(value, props.getCredential, draft, setDraft);
  const [saving, setSaving] = useState(false);
  const { tokenRecordId } = props;
  // The integration's own record is known by the id its lookups renew it under.
  const initialContext = useMemo<AuthContext>(
    () => ({
      ...props.authContext,
      variables,
      ...(tokenRecordId !== undefined ? { requestDocumentId: tokenRecordId } : {}),
    }),
    [props.authContext, variables, tokenRecordId],
  );
  const [authContext, setAuthContext] = useState<AuthContext>(initialContext);
  useEffect(() => setAuthContext(initialContext), [initialContext]);
  const home = useTokenHome(props, setDraft, variables);
  const runtime = useOAuthToken(draft, setDraft, authContext, setAuthContext, undefined, home);

  const save = async () => {
    setSaving(true);
    setError("");
    try {
      // Saving is the user's word for where the integration's own client secret goes: the token
      // URL its record names under the variables in use now, beside those saved before.
      const auth = boundIntegrationAuth(draft.auth, { workspaceId: props.workspaceId, id: value.id, name }, variables);
      await saveIntegrationEdits(value, { name, endpoint, tracing, auth }, props, props.onSave);
    } catch {
      setError(INTEGRATION_SAVE_FAILED);
    } finally {
      setSaving(false);
    }
  };

  return (
    <VariableActionsProvider value={variableActions}>
      <form
        className="flex min-h-0 flex-col gap-ui-4"
        onSubmit={(event) => {
          event.preventDefault();
          void save(); // reports its own failure in the form
        }}
      >
        <FormField
          label="Integration name"
          placeholder="Production traces"
          value={name}
          onChange={(event) => setName(event.target.value)}
        />
        <div className="flex flex-col gap-ui-1">
          <label htmlFor={`${key}-endpoint`} className={FIELD_LABEL}>
            Endpoint URL
          </label>
          <VariableInput
            id={`${key}-endpoint`}
            aria-label="Integration endpoint URL"
            placeholder="https://jaeger.example.com or {{jaegerUrl}}"
            value={endpoint}
            onValueChange={setEndpoint}
            className="font-code"
          />
          {props.endpointHint !== undefined && <p className="text-ui-xs text-content-tertiary">{props.endpointHint}</p>}
        </div>
        <section aria-label="Authentication" className="flex flex-col gap-ui-2">
          <h3 className="text-ui-sm font-semibold text-content-primary">Authentication</h3>
          <AuthEditor
            auth={draft.auth}
            onAuthChange={(auth) => setDraft((previous) => ({ ...previous, auth }))}
            context={authContext}
            runtime={runtime}
            secureStorageOnly
            idPrefix={`integration-${value.id}`}
            ariaLabel="Integration authentication"
            allowInherit={(authContext.workspaceProfiles?.length ?? 0) > 0}
            variableActions={variableActions}
          />
        </section>
        <section aria-label="Propagation" className="flex flex-col gap-ui-2">
          <h3 className="text-ui-sm font-semibold text-content-primary">Propagation</h3>
          <Select
            label="Trace propagation"
            value={tracing.propagation}
            options={PROPAGATION_OPTIONS}
            onValueChange={(propagation) =>
              setTracing((previous) => ({ ...previous, propagation: propagation as IntegrationTracing["propagation"] }))
            }
          />
          <button
            type="button"
            aria-expanded={headersOpen}
            onClick={() => setHeadersOpen((open) => !open)}
            className="ui-focus-ring flex items-center gap-ui-1 self-start text-ui-sm text-content-secondary"
          >
            {headersOpen ? (
              <ChevronDown aria-hidden="true" className="size-ui-3" />
            ) : (
              <ChevronRight aria-hidden="true" className="size-ui-3" />
            )}
            Custom propagation headers
          </button>
          <Collapsible open={headersOpen} orientation="vertical">
            <div className="flex flex-col gap-ui-3">
              <HeaderRows
                list="requestHeaders"
                title="Request headers"
                help={REQUEST_HEADERS_HELP}
                headers={tracing.requestHeaders}
                onChange={(requestHeaders) => setTracing((previous) => ({ ...previous, requestHeaders }))}
              />
              <HeaderRows
                list="responseHeaders"
                title="Response headers"
                help={RESPONSE_HEADERS_HELP}
                headers={tracing.responseHeaders}
                onChange={(responseHeaders) => setTracing((previous) => ({ ...previous, responseHeaders }))}
              />
            </div>
          </Collapsible>
        </section>
        {error !== "" && (
          <p role="alert" className="text-ui-sm text-accent-red">
            {error}
          </p>
        )}
        <div className="sticky bottom-0 flex justify-end gap-ui-2 border-t border-border-subtle bg-yorl-surface pt-ui-3">
          <Button type="button" variant="ghost" size="sm" disabled={saving} onClick={onCancel}>
            Cancel
          </Button>
          <Button
            type="submit"
            variant="brand"
            size="sm"
            disabled={!canSaveIntegration({ loaded, saving, name, endpoint })}
          >
            {saving ? "Saving…" : "Save integration"}
          </Button>
        </div>
      </form>
    </VariableActionsProvider>
  );
}
