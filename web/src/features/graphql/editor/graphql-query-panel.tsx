// The Query tab of a GraphQL request: the query editor with its diagnostics, Format and the
// Send buttons of its operations, above the variables dock.
import { parse, print, type GraphQLSchema } from "graphql";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { usePendingText } from "@/fields";
import type { Request } from "@/model/workspace";
import { errorMessage } from "@/lib/errors";
import { mergeClassNames } from "@/lib/class-names";
import { Button } from "@/ui";
import { VariablesDock } from "../variables/variables-dock";
import { GraphqlCodeEditor } from "./graphql-code-editor";
import { namedOperations, type NamedOperation, type QueryDiagnostic } from "./query-analysis";
import { useQueryAnalysisClient } from "./use-query-analysis";

export const DIAGNOSTICS_DELAY_MS = 1000;

/** The request's GraphQL member: query, variables JSON, operation name and bound schema. */
export type GraphqlRequest = NonNullable<Request["graphql"]>;

export interface GraphqlQueryPanelProps {
  value: GraphqlRequest;
  onChange: (value: GraphqlRequest) => void;
  schema: GraphQLSchema | null;
  onOpenType?: (name: string) => void;
  onRunOperation?: (name: string) => void;
}

/** The operation the panel works on: the stored one when it is named in the query, else the first. */
export function selectedOperation(operations: readonly NamedOperation[], stored: string): string {
  if (operations.some((operation) => operation.name === stored)) return stored;
  return operations[0]?.name ?? "";
}

/**
 * The name to store so that what is sent is what the panel shows: a name the query no longer
 * has becomes the only operation's; with several operations, a blank or stale name becomes
 * the one shown as selected, since a request of several operations and no name is refused.
 * A blank name with one operation stays blank: that operation is sent.
 */
export function repairedOperationName(operations: readonly NamedOperation[], stored: string): string {
  if (operations.some((operation) => operation.name === stored)) return stored;
  if (operations.length > 1) return selectedOperation(operations, stored);
  return stored === "" ? "" : (operations[0]?.name ?? "");
}

/** The diagnostics of the query and schema as they were DIAGNOSTICS_DELAY_MS after the last change. */
function useDiagnostics(
  query: string,
  schema: GraphQLSchema | null,
  analyse: (query: string) => Promise<QueryDiagnostic[]>,
) {
  const [shown, setShown] = useState<{ query: string; schema: GraphQLSchema | null; list: QueryDiagnostic[] }>();
  useEffect(() => {
    let current = true;
    const timer = setTimeout(() => {
      analyse(query).then(
        (list) => {
          if (current) setShown({ query, schema, list });
        },
        () => {
          // The worker went away with the editor, or failed: the next change asks again.
        },
      );
    }, DIAGNOSTICS_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query, schema, analyse]);
  return shown && shown.query === query && shown.schema === schema ? shown.list : [];
}

/**
 * The query and variables as typed, held in the panel while the typing goes on: a key redraws the
 * editor, not the request's whole window, and the analysis that follows the query (operations,
 * the variables dock) reads the text as it stood when the typing paused. Anything that acts on
 * the request writes the held text first (see usePendingText).
 */
function useHeldRequest(value: GraphqlRequest, onChange: (value: GraphqlRequest) => void) {
  // Each write merges into the latest value, also when two writes come before the host redraws.
  const committed = useRef(value);
  committed.current = value;
  const latestChange = useRef(onChange);
  latestChange.current = onChange;
  const write = useCallback((patch: Partial<GraphqlRequest>) => {
    const next = { ...committed.current, ...patch };
    committed.current = next;
    latestChange.current(next);
  }, []);
  const query = usePendingText(value.query, (text) => write({ query: text }));
  const variables = usePendingText(value.variables, (text) => write({ variables: text }));
  return { committed, write, query, variables };
}

export function GraphqlQueryPanel(props: GraphqlQueryPanelProps) {
  const { value, onChange, schema } = props;
  const panel = useRef<HTMLDivElement>(null);
  const client = useQueryAnalysisClient(schema);
  const analyse = useMemo(() => (query: string) => client.diagnostics(query), [client]);
  const [formatError, setFormatError] = useState("");
  const [focusOperation, setFocusOperation] = useState<{ name: string; nonce: number }>();
  const { committed, write, query, variables } = useHeldRequest(value, onChange);
  const operations = useMemo(() => namedOperations(value.query), [value.query]);
  const selected = selectedOperation(operations, value.operationName);
  const diagnostics = useDiagnostics(query.text, schema, analyse);

  // Opening a document writes nothing into it: the stored name is repaired once the query's
  // operations change, not because the panel was shown.
  const opened = useRef(operations);
  useEffect(() => {
    if (operations === opened.current) return;
    const current = committed.current;
    const repaired = repairedOperationName(operations, current.operationName);
    if (repaired !== current.operationName) write({ operationName: repaired });
  }, [operations, committed, write]);

  const setOperation = useCallback(
    (name: string) => {
      if (name !== committed.current.operationName) write({ operationName: name });
    },
    [committed, write],
  );
  const format = () => {
    try {
      const formatted = print(parse(query.text));
      query.drop();
      write({ query: formatted });
      setFormatError("");
    } catch (error) {
      setFormatError(errorMessage(error, "The query could not be formatted."));
    }
  };
  const lines = query.text.split("\n").length;
  const { change: changeQuery, flush: flushQuery } = query;
  const onQueryChange = useCallback(
    (text: string) => {
      setFormatError("");
      changeQuery(text);
    },
    [changeQuery],
  );
  const onCursorOperationChange = useCallback(
    (name: string | null) => {
      if (name !== null) setOperation(name);
    },
    [setOperation],
  );
  const latest = useRef(props);
  latest.current = props;
  const onRunOperation = useCallback(
    (name: string) => {
      flushQuery();
      setOperation(name);
      latest.current.onRunOperation?.(name);
    },
    [flushQuery, setOperation],
  );
  const onDockOperationChange = useCallback(
    (name: string) => {
      setOperation(name);
      setFocusOperation((previous) => ({ name, nonce: (previous?.nonce ?? 0) + 1 }));
    },
    [setOperation],
  );
  const onOpenType = useCallback((name: string) => latest.current.onOpenType?.(name), []);

  return (
    <div ref={panel} className="flex min-h-0 flex-1 flex-col gap-ui-2">
      <div className="flex items-center gap-ui-2">
        <Button type="button" variant="secondary" size="sm" onClick={format}>
          Format
        </Button>
      </div>
      {formatError !== "" && (
        <p role="alert" className="text-ui-xs text-accent-red">
          {formatError}
        </p>
      )}
      {/* The editor takes the room the panel leaves it and is laid out on its own: a key typed
          there does not lay out the panel and the variables form below it. */}
      <GraphqlCodeEditor
        label="GraphQL query"
        className="[contain:strict]"
        value={query.text}
        onChange={onQueryChange}
        onFlush={flushQuery}
        schema={schema}
        analysis={client}
        focusOperation={focusOperation}
        onCursorOperationChange={onCursorOperationChange}
        onRunOperation={onRunOperation}
        {...(props.onOpenType ? { onOpenType } : {})}
      />
      {diagnostics.length > 0 && (
        <ul aria-label="GraphQL diagnostics" className="flex flex-col gap-ui-1 text-ui-xs">
          {diagnostics.map((diagnostic, index) => (
            <li
              key={index}
              className={mergeClassNames(
                "flex gap-ui-2",
                diagnostic.severity === "error" ? "text-accent-red" : "text-accent-orange",
              )}
            >
              <span>{diagnostic.message}</span>
              <span className="ml-auto font-code text-content-tertiary">
                {diagnostic.line}:{diagnostic.column}
              </span>
            </li>
          ))}
        </ul>
      )}
      <VariablesDock
        query={value.query}
        operationName={selected}
        value={variables.text}
        schema={schema}
        panelRef={panel}
        onChange={variables.change}
        onFlush={variables.flush}
        onOperationChange={onDockOperationChange}
      />
      <footer className="flex items-center gap-ui-3 text-ui-xs text-content-tertiary">
        <span>GraphQL · UTF-8</span>
        <span className="ml-auto">
          {schema ? "Schema connected · " : "No schema · "}Lines: {lines}
        </span>
      </footer>
    </div>
  );
}
