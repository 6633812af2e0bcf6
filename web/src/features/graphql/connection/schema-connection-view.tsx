// The editor of a schema connection: the toolbar, the status line, one alert line for the last
// failure, the schema explorer over the parsed schema, and the settings dialog.
import type { GraphQLSchema } from "graphql";
import type { SchemaDocument } from "@/model/workspace";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useApplicationServices } from "@/services";
import { Button } from "@/ui";
import { errorMessage } from "@/lib/errors";
import { SchemaExplorer } from "../explorer/schema-explorer";
import type { OperationTemplate } from "../explorer/schema-model";
import { parseGraphqlSchema } from "../schema";
import { ConnectionToolbar } from "./connection-toolbar";
import { relativeAge, schemaConnectionStatus } from "./identity";
import { SCHEMA_SAVE_FAILED, SCHEMA_SAVE_TITLE, schemaDownload, type SourceMode } from "./schema-download";
import { ConnectionSettingsDialog } from "./settings-dialog";
import { StatusDot } from "./status-icon";
import { useCurrentIdentity } from "./use-connection-status";
import { useSchemaLoading } from "./use-schema-loading";
import type { SchemaConnectionViewProps } from "./view-props";

export const UNTITLED_SCHEMA = "Untitled GraphQL schema";
export const SCHEMA_FILE_TYPES = ".graphql,.gql,.graphqls,.sdl,.json,text/plain,application/json";

type Parsed = { schema: GraphQLSchema; error: "" } | { schema: null; error: string };

function parsedOf(sdl: string): Parsed {
  if (sdl === "") return { schema: null, error: "" };
  try {
    return { schema: parseGraphqlSchema(sdl), error: "" };
  } catch (failure) {
    return { schema: null, error: errorMessage(failure, String(failure)) };
  }
}

/** The types the explorer lists: every one but the introspection types. */
export function schemaTypeCount(schema: GraphQLSchema): number {
  return Object.keys(schema.getTypeMap()).filter((name) => !name.startsWith("__")).length;
}

/** Re-renders every half minute so that relative ages move on. */
function useNow(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function StatusLine({ props, typeCount }: { props: SchemaConnectionViewProps; typeCount: number | null }) {
  const { document } = props;
  const identity = useCurrentIdentity(document, props.workspaceConfig, props.variables, props.environmentId);
  const status = schemaConnectionStatus(document, identity);
  const now = useNow();
  return (
    <div className="flex min-w-0 items-center gap-ui-2 text-ui-sm">
      <span role="status" className="flex items-center gap-ui-1-5 font-medium text-content-primary">
        <StatusDot status={status} />
        {status}
      </span>
      <span className="truncate text-content-secondary">{document.name || UNTITLED_SCHEMA}</span>
      {typeCount !== null && <span className="text-content-tertiary">{typeCount} types</span>}
      {document.loadedAt && (
        <span className="text-content-tertiary" title={new Date(document.loadedAt).toLocaleString()}>
          Updated {relativeAge(document.loadedAt, now)}
        </span>
      )}
    </div>
  );
}

function useSchemaSave(schema: GraphQLSchema | null, sdl: string, mode: SourceMode) {
  const { downloads } = useApplicationServices();
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const save = async () => {
    if (!schema || saving) return;
    setSaving(true);
    setError("");
    try {
      const file = schemaDownload(schema, sdl, mode);
      await downloads.saveInlineResponse(file.bodyBase64, file.fileName, file.mediaType, {
        dialogTitle: SCHEMA_SAVE_TITLE,
      });
    } catch (failure) {
      setError(errorMessage(failure, SCHEMA_SAVE_FAILED));
    } finally {
      setSaving(false);
    }
  };
  return { saving, error, save, clear: () => setError("") };
}

export function SchemaConnectionView(props: SchemaConnectionViewProps) {
  const { document, onChange } = props;
  const loading = useSchemaLoading(props);
  const parsed = useMemo(() => parsedOf(document.sdl), [document.sdl]);
  const [sourceMode, setSourceMode] = useState<SourceMode>("sdl");
  const download = useSchemaSave(parsed.schema, document.sdl, sourceMode);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);
  const fileSource = document.source === "file";
  const typeCount = useMemo(() => (parsed.schema ? schemaTypeCount(parsed.schema) : null), [parsed.schema]);
  // The explorer is drawn again only for its own inputs, so its callbacks stay the same across
  // edits of the connection and reach the host as it is when they run.
  const latest = useRef(props);
  latest.current = props;
  const changeUi = useCallback((ui: SchemaDocument["ui"]) => latest.current.onChange({ ui }), []);
  const createRequest = useCallback((template: OperationTemplate) => latest.current.onCreateRequest(template), []);
  const alert = loading.error || download.error || document.fetchError || parsed.error;

  const chooseFile = () => fileInput.current?.click();
  return (
    <section aria-label="Schema connection" className="flex h-full min-h-0 flex-1 flex-col gap-ui-2 p-ui-3">
      <ConnectionToolbar
        fileSource={fileSource}
        busy={loading.busy}
        endpointBlank={document.endpoint.trim() === ""}
        canDownload={parsed.schema !== null && !download.saving}
        hasSchema={parsed.schema !== null}
        pinned={document.pinned !== false}
        sourcePaneOpen={document.ui.sourcePaneOpen}
        onIntrospectionSource={() => onChange({ source: "introspection", schemaSource: { type: "introspection" } })}
        onChooseFile={chooseFile}
        onReload={() => void loading.reload()}
        onCancel={loading.cancel}
        onDownload={() => void download.save()}
        onPin={() => onChange({ pinned: document.pinned === false })}
        onSourcePane={() => onChange({ ui: { ...document.ui, sourcePaneOpen: !document.ui.sourcePaneOpen } })}
        onSettings={() => setSettingsOpen(true)}
      />
      <input
        ref={fileInput}
        type="file"
        hidden
        aria-label="Schema file"
        accept={SCHEMA_FILE_TYPES}
        onChange={(event) => {
          const file = event.target.files?.[0];
          event.target.value = "";
          if (file) void loading.loadFile(file);
        }}
      />
      <StatusLine props={props} typeCount={typeCount} />
      {alert !== "" && (
        <p role="alert" className="text-ui-sm whitespace-pre-wrap text-status-server-error">
          {alert}
        </p>
      )}
      {alert !== "" && alert === loading.error && loading.confirm && (
        <div>
          <Button type="button" size="sm" variant="secondary" onClick={loading.confirm}>
            Confirm destination
          </Button>
        </div>
      )}
      <div className="flex min-h-0 flex-1 flex-col">
        {parsed.schema ? (
          <SchemaExplorer
            schema={parsed.schema}
            ui={document.ui}
            onUiChange={changeUi}
            onCreateRequest={createRequest}
            sourceMode={sourceMode}
            onSourceModeChange={setSourceMode}
          />
        ) : (
          <div className="flex flex-1 flex-col items-center justify-center gap-ui-1 text-center">
            <p className="font-medium text-content-secondary">No schema loaded</p>
            <p className="text-ui-sm text-content-tertiary">
              Reload through introspection or choose an SDL / introspection JSON source.
            </p>
          </div>
        )}
      </div>
      <footer className="flex items-center justify-between gap-ui-2 text-ui-xs text-content-tertiary">
        <span>{typeCount !== null ? `${typeCount} types indexed` : "Schema explorer"}</span>
        <span className="truncate">
          {fileSource ? "File" : "Introspection"}: {document.sourceLabel}
        </span>
      </footer>
      {settingsOpen && (
        <ConnectionSettingsDialog
          document={document}
          request={loading.request}
          setRequest={loading.setRequest}
          authContext={loading.authContext}
          tokens={loading.tokens}
          isDefault={props.isDefault}
          onDefaultChange={props.onDefaultChange}
          onChange={onChange}
          onClose={() => setSettingsOpen(false)}
        />
      )}
    </section>
  );
}
