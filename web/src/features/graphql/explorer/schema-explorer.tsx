// The schema explorer below a schema connection: the type registry, the shown type or root
// operation, and the source pane with the type's SDL or the schema as introspection JSON.
import { introspectionFromSchema, type GraphQLSchema } from "graphql";
import { memo, useCallback, useMemo, useRef, useState } from "react";
import { SegmentedSwitch } from "@/ui";
import { GraphqlCodeEditor } from "../editor/graphql-code-editor";
import { rootKindOf, shownType, typeSource, type OperationTemplate } from "./schema-model";
import { SchemaOperationView, SchemaTypeView } from "./schema-type-view";
import { TypeRegistry } from "./type-registry";

export const COPY_FAILED = "Could not copy. Select the schema text and copy it manually.";

export interface SchemaExplorerUi {
  selectedType: string | null;
  selectedField: string | null;
  sourcePaneOpen: boolean;
}

export interface SchemaExplorerProps {
  schema: GraphQLSchema;
  ui: SchemaExplorerUi;
  /** The connection's `ui` with the new selection; the host writes it into the document. */
  onUiChange: (ui: SchemaExplorerUi) => void;
  onCreateRequest: (template: OperationTemplate) => void;
  /** Writes text to the clipboard; the browser clipboard when absent. */
  writeClipboard?: (text: string) => Promise<void>;
  /** The source pane's mode when the host keeps it (its download follows it); the explorer's own otherwise. */
  sourceMode?: "sdl" | "json";
  onSourceModeChange?: (mode: "sdl" | "json") => void;
}

const SOURCE_MODES = [
  { value: "sdl", label: "SDL" },
  { value: "json", label: "JSON" },
] as const;

function SourcePane({
  title,
  text,
  mode,
  onMode,
  writeClipboard,
}: {
  title: string;
  text: string;
  mode: "sdl" | "json";
  onMode(mode: "sdl" | "json"): void;
  writeClipboard: (text: string) => Promise<void>;
}) {
  const [copied, setCopied] = useState<{ text: string; failed: boolean } | null>(null);
  const copy = () => {
    writeClipboard(text).then(
      () => setCopied({ text, failed: false }),
      () => setCopied({ text, failed: true }),
    );
  };
  const state = copied?.text === text ? copied : null;
  return (
    <section aria-label="Schema source" className="flex min-h-0 flex-col gap-ui-2">
      <header className="flex items-center gap-ui-2">
        <span className="font-code text-ui-xs text-content-secondary">{title}</span>
        <span className="ml-auto flex gap-ui-1">
          <SegmentedSwitch value={mode} options={SOURCE_MODES} onValueChange={onMode} label="Schema source format" />
          <button type="button" onClick={copy} className="ui-focus-ring rounded-ui-sm px-ui-2 text-ui-xs">
            {state && !state.failed ? "Copied" : "Copy"}
          </button>
        </span>
      </header>
      {state?.failed && (
        <p role="alert" className="text-ui-xs text-accent-red">
          {COPY_FAILED}
        </p>
      )}
      <GraphqlCodeEditor readOnly variables={mode === "json"} label="Schema source" value={text} />
    </section>
  );
}

/**
 * Drawn again only when its schema, selection or source pane change: its host re-renders on
 * every edit of the connection (each keystroke of its endpoint), and listing a large schema's
 * types is no work for a keystroke.
 */
export const SchemaExplorer = memo(function SchemaExplorer({
  schema,
  ui,
  onUiChange,
  onCreateRequest,
  writeClipboard,
  sourceMode,
  onSourceModeChange,
}: SchemaExplorerProps) {
  const [ownMode, setOwnMode] = useState<"sdl" | "json">("sdl");
  const mode = sourceMode ?? ownMode;
  const setMode = (next: "sdl" | "json") => {
    setOwnMode(next);
    onSourceModeChange?.(next);
  };
  const type = shownType(schema, ui.selectedType);
  const root = type ? rootKindOf(schema, type.name) : null;
  const rootField =
    root && type && ui.selectedField !== null && "getFields" in type ? type.getFields()[ui.selectedField] : undefined;
  const operationField = rootField && "args" in rootField ? rootField : undefined;
  const json = useMemo(
    () => (ui.sourcePaneOpen && mode === "json" ? JSON.stringify(introspectionFromSchema(schema), null, 2) : ""),
    [schema, ui.sourcePaneOpen, mode],
  );
  // The registry keeps its rows while only the shown type changes: its callbacks stay the same
  // and act on the selection as it is when they run.
  const latest = useRef({ ui, onUiChange, onCreateRequest });
  latest.current = { ui, onUiChange, onCreateRequest };
  const select = useCallback(
    (typeName: string, fieldName: string | null = null) =>
      latest.current.onUiChange({ ...latest.current.ui, selectedType: typeName, selectedField: fieldName }),
    [],
  );
  const createRequest = useCallback((template: OperationTemplate) => latest.current.onCreateRequest(template), []);

  return (
    <div className="flex min-h-0 flex-1 gap-ui-3">
      <div className="flex w-1/3 min-w-0 shrink-0 flex-col">
        <TypeRegistry schema={schema} shownType={type?.name} onSelect={select} onCreateRequest={createRequest} />
      </div>
      <div className="flex min-h-0 min-w-0 flex-1 flex-col">
        {type && root && operationField ? (
          <SchemaOperationView
            kind={root}
            field={operationField}
            onSelect={(name) => select(name)}
            onBack={() => select(type.name)}
            onCreateRequest={onCreateRequest}
          />
        ) : type ? (
          <SchemaTypeView
            type={type}
            schema={schema}
            selectedField={ui.selectedField}
            onSelect={(name) => select(name)}
            onSelectField={(field) => select(type.name, field)}
            onCreateRequest={onCreateRequest}
          />
        ) : null}
      </div>
      {ui.sourcePaneOpen && type && (
        <div className="flex min-h-0 w-2/5 min-w-0 flex-col">
          <SourcePane
            title={mode === "sdl" ? `${type.name}.graphql` : "schema.json"}
            text={mode === "sdl" ? typeSource(type) : json}
            mode={mode}
            onMode={setMode}
            writeClipboard={writeClipboard ?? ((text) => navigator.clipboard.writeText(text))}
          />
        </div>
      )}
    </div>
  );
});
