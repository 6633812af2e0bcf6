// The variables of the selected operation below the query: a form made from the operation's
// variable definitions and the schema's input types, or the JSON itself. Both edit the
// request's variables text.
import type { GraphQLSchema } from "graphql";
import { ChevronDown, ChevronRight } from "lucide-react";
import {
  memo,
  useCallback,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type PointerEvent,
  type RefObject,
} from "react";
import { SegmentedSwitch, Select } from "@/ui";
import { GraphqlCodeEditor } from "../editor/graphql-code-editor";
import { namedOperations } from "../editor/query-analysis";
import { GraphqlVariableField } from "./variable-field";
import {
  operationVariableDefinitions,
  operationVariableHints,
  parseVariablesJson,
  setVariableAt,
  sharedValue,
  type ParsedVariables,
  variableDefinitionsKey,
  type VariableDefinition,
  type VariableHint,
} from "./variable-hints";

/**
 * The variables as parsed, each object or list kept from the previous parse while it holds the
 * same members: a field of the form is drawn again only when its own value changed.
 */
function useSharedValues(text: string): ParsedVariables {
  const previous = useRef<ParsedVariables | null>(null);
  return useMemo(() => {
    const parsed = parseVariablesJson(text);
    const shared = previous.current
      ? { ...parsed, values: sharedValue(previous.current.values, parsed.values) }
      : parsed;
    previous.current = shared;
    return shared;
  }, [text]);
}

export const DOCK_HEIGHT = Object.freeze({ initial: 30, min: 18, max: 58, step: 4 });

export interface VariablesDockProps {
  query: string;
  operationName: string;
  value: string;
  schema: GraphQLSchema | null;
  onChange: (text: string) => void;
  /** A field or the JSON editor was left: whatever holds the variables text writes it now. */
  onFlush?: () => void;
  onOperationChange: (name: string) => void;
  /** The panel the dock's height is a share of. */
  panelRef?: RefObject<HTMLElement | null>;
}

const clampHeight = (height: number) => Math.min(DOCK_HEIGHT.max, Math.max(DOCK_HEIGHT.min, height));

const EDITOR_MODES = [
  { value: "form", label: "Form" },
  { value: "json", label: "JSON" },
] as const;

/** The separator above the dock: dragged, or moved with the arrow keys, within its bounds. */
function ResizeHandle({
  height,
  onHeight,
  panelRef,
}: { height: number; onHeight(height: number): void } & Pick<VariablesDockProps, "panelRef">) {
  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    const panel = panelRef?.current;
    if (!panel) return;
    event.preventDefault();
    const move = (moved: globalThis.PointerEvent) => {
      const box = panel.getBoundingClientRect();
      if (box.height > 0) onHeight(clampHeight(((box.bottom - moved.clientY) / box.height) * 100));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
    event.preventDefault();
    onHeight(clampHeight(height + (event.key === "ArrowUp" ? DOCK_HEIGHT.step : -DOCK_HEIGHT.step)));
  };
  return (
    <div
      role="separator"
      aria-label="Resize GraphQL variables"
      aria-orientation="horizontal"
      aria-valuemin={DOCK_HEIGHT.min}
      aria-valuemax={DOCK_HEIGHT.max}
      aria-valuenow={Math.round(height)}
      tabIndex={0}
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
      className="ui-focus-ring h-ui-1 shrink-0 cursor-row-resize rounded-full bg-border-subtle hover:bg-action-graphql"
    />
  );
}

/**
 * The hints of the definitions, made again only when their names, types or defaults or the
 * schema change: each keystroke in the query parses it again into new but equal definitions.
 */
function useVariableHints(definitions: readonly VariableDefinition[], schema: GraphQLSchema | null): VariableHint[] {
  const key = variableDefinitionsKey(definitions);
  const [held, setHeld] = useState(() => ({ key, schema, hints: operationVariableHints(definitions, schema) }));
  if (held.key === key && held.schema === schema) return held.hints;
  const next = { key, schema, hints: operationVariableHints(definitions, schema) };
  setHeld(next);
  return next.hints;
}

/**
 * The dock is drawn again only when its own inputs change: the query it reads is the one the
 * panel last wrote, not each key typed into the editor above.
 */
export const VariablesDock = memo(function VariablesDock(props: VariablesDockProps) {
  const { query, operationName, value, schema, onChange } = props;
  const [expanded, setExpanded] = useState(true);
  const [mode, setMode] = useState<"form" | "json">("form");
  const [height, setHeight] = useState<number>(DOCK_HEIGHT.initial);
  const operations = useMemo(() => namedOperations(query), [query]);
  const definitions = useMemo(() => operationVariableDefinitions(query, operationName), [query, operationName]);
  const hints = useVariableHints(definitions, schema);
  const parsed = useSharedValues(value);
  const latest = useRef({ values: parsed.values, onChange });
  latest.current = { values: parsed.values, onChange };
  // One function for every render, so that a field whose hint and value stay is not drawn again.
  const edit = useCallback((path: readonly string[], next: unknown) => {
    const values = setVariableAt(latest.current.values, path, next);
    latest.current.values = values;
    latest.current.onChange(JSON.stringify(values, null, 2));
  }, []);
  if (definitions.length === 0 && operations.length <= 1) return null;

  return (
    <>
      {expanded && <ResizeHandle height={height} onHeight={setHeight} panelRef={props.panelRef} />}
      <section
        aria-label="GraphQL variables dock"
        className="flex min-h-0 shrink-0 flex-col gap-ui-2"
        // Expanded, the dock has its own height: its layout is kept apart from the editor's above,
        // so that a key typed there does not lay out the hundreds of fields a filter input makes.
        style={expanded ? { height: `${height}%`, contain: "strict" } : undefined}
      >
        <div className="flex items-center gap-ui-2">
          <button
            type="button"
            aria-expanded={expanded}
            onClick={() => setExpanded((open) => !open)}
            className="ui-focus-ring flex items-center gap-ui-1 rounded-ui-sm text-ui-sm text-content-secondary"
          >
            {expanded ? (
              <ChevronDown aria-hidden="true" className="size-ui-3" />
            ) : (
              <ChevronRight aria-hidden="true" className="size-ui-3" />
            )}
            Variables
            <span className="rounded-ui-sm bg-yorl-highlight px-ui-1 text-ui-2xs">{definitions.length}</span>
          </button>
          {expanded && (
            <span className="ml-auto flex items-center gap-ui-2">
              {operations.length > 1 && (
                <Select
                  label="GraphQL variables operation"
                  value={operationName}
                  options={operations.map((operation) => ({
                    value: operation.name,
                    label: `${operation.kind} · ${operation.name}`,
                  }))}
                  onValueChange={props.onOperationChange}
                />
              )}
              <SegmentedSwitch
                value={mode}
                options={EDITOR_MODES}
                onValueChange={setMode}
                label="Variables editor"
                className="rounded-ui-md bg-yorl-surface p-ui-1"
              />
            </span>
          )}
        </div>
        {expanded && (
          <>
            {parsed.error !== "" && (
              <p role="alert" className="text-ui-xs text-accent-red">
                {parsed.error}
              </p>
            )}
            {mode === "json" ? (
              <GraphqlCodeEditor
                variables
                label="GraphQL variables"
                value={value}
                onChange={onChange}
                {...(props.onFlush ? { onFlush: props.onFlush } : {})}
                variableHints={hints}
              />
            ) : (
              <div className="flex min-h-0 flex-1 flex-col gap-ui-2 overflow-auto pr-ui-1" onBlur={props.onFlush}>
                {hints.map((hint) => (
                  <GraphqlVariableField
                    key={hint.name}
                    hint={hint}
                    path={[hint.name]}
                    value={parsed.values[hint.name]}
                    onChange={edit}
                  />
                ))}
              </div>
            )}
          </>
        )}
      </section>
    </>
  );
});
