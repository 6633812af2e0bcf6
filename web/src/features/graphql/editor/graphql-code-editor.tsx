// The code editor of GraphQL text: the query with schema help, the variables as JSON, or schema
// text shown read-only. Schema help is answered by the editor's analysis client, which runs in
// the GraphQL worker.
import { acceptCompletion, autocompletion, type CompletionSource } from "@codemirror/autocomplete";
import { json } from "@codemirror/lang-json";
import { linter } from "@codemirror/lint";
import { Prec, type Extension } from "@codemirror/state";
import { EditorView, keymap, tooltips } from "@codemirror/view";
import CodeMirror, { type ReactCodeMirrorRef } from "@uiw/react-codemirror";
import { graphqlLanguageSupport } from "cm6-graphql";
import type { GraphQLSchema } from "graphql";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { bodyDiagnostics } from "@/engine";
import {
  loadedTemplateVariableAssistance,
  loadTemplateVariableAssistance,
  type TemplateVariableAssistance,
  useVariableActions,
  type VariableActions,
} from "@/fields";
import { mergeClassNames } from "@/lib/class-names";
import { CODE_EDITOR_THEME, CODE_FOLD_GUTTER, CODE_HIGHLIGHT_STYLE } from "@/ui/code-editor";
import { leaveSendShortcutToWorkbench } from "@/ui/code-editor-keys";
import type { VariableHint } from "../variables/variable-hints";
import { variablesJsonExtensions } from "../variables/variables-json-keys";
import { COMPLETION_TYPING_DELAY_MS } from "./completion-timing";
import { namedOperations } from "./query-analysis";
import type { QueryAnalysisClient } from "./query-analysis-client";
import { graphqlCompletion, graphqlHover, operationSendButtons } from "./query-extensions";
import { useQueryAnalysisClient } from "./use-query-analysis";

export interface GraphqlCodeEditorProps {
  value: string;
  onChange?: (value: string) => void;
  schema?: GraphQLSchema | null;
  /** JSON mode: the editor edits the variables. */
  variables?: boolean;
  variableHints?: readonly VariableHint[];
  readOnly?: boolean;
  label: string;
  onOpenType?: (name: string) => void;
  onRunOperation?: (name: string) => void;
  onCursorOperationChange?: (name: string | null) => void;
  focusOperation?: { name: string; nonce: number };
  /** The editor was left, or a shortcut pressed in it: whatever holds its text writes it now. */
  onFlush?: () => void;
  /** The panel's analysis client, which its diagnostics share; else the editor has its own. */
  analysis?: QueryAnalysisClient;
  className?: string;
}

/** The latest value of a prop, read by extensions that are built once. */
function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

/**
 * The code editors' {{variable}} help: at once when it has arrived (the views around this editor
 * fetch it with their code), else from when it does. A failed fetch leaves the editor without it;
 * the view around it, which fetched the help too, has already said that it could not load.
 */
function useTemplateVariableAssistance(): TemplateVariableAssistance | undefined {
  const [assistance, setAssistance] = useState(loadedTemplateVariableAssistance);
  useEffect(() => {
    if (assistance) return;
    let current = true;
    loadTemplateVariableAssistance().then(
      (module) => current && setAssistance(module),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [assistance]);
  return assistance;
}

function useEditorExtensions(
  props: GraphqlCodeEditorProps,
  client: QueryAnalysisClient,
  assistance: TemplateVariableAssistance | undefined,
): Extension[] {
  const latest = useLatest(props);
  // The variable actions of the view around the editor, read at the moment of use.
  const actionsGiven = useVariableActions();
  const latestActions = useLatest(actionsGiven);
  const withActions = assistance !== undefined && actionsGiven !== null;
  const canOpenTypes = props.onOpenType !== undefined;
  const mode = props.readOnly ? (props.variables ? "read-only-json" : "read-only") : props.variables ? "json" : "query";
  const { label } = props;
  return useMemo(() => {
    // The host's actions as they are at the moment of use.
    const actions: VariableActions = {
      get definitions() {
        return latestActions.current?.definitions ?? [];
      },
      onCreateMissingVariable: (...create) => latestActions.current?.onCreateMissingVariable(...create),
      onOpenVariable: (id) => latestActions.current?.onOpenVariable(id),
    };
    const common: Extension[] = [
      CODE_HIGHLIGHT_STYLE,
      CODE_FOLD_GUTTER,
      assistance?.templateVariableHighlight ?? [],
      EditorView.lineWrapping,
      EditorView.contentAttributes.of({ "aria-label": label, spellcheck: "false" }),
      tooltips({ parent: document.body }),
      ...(withActions ? [assistance.templateVariableHover(actions)] : []),
    ];
    const sources = (own: CompletionSource): CompletionSource[] =>
      withActions ? [assistance.templateVariableCompletion(actions), own] : [own];
    if (mode === "read-only-json") return [...common, json()];
    if (mode === "read-only") return [...common, graphqlLanguageSupport()];
    if (mode === "json") {
      return [
        ...common,
        leaveSendShortcutToWorkbench,
        json(),
        linter((view) =>
          bodyDiagnostics("json", view.state.doc.toString()).map(({ from, to, message }) => ({
            from,
            to,
            message,
            severity: "error" as const,
          })),
        ),
        ...variablesJsonExtensions(() => latest.current.variableHints ?? [], sources),
      ];
    }
    const openType = (name: string) => latest.current.onOpenType?.(name);
    return [
      ...common,
      leaveSendShortcutToWorkbench,
      graphqlLanguageSupport(),
      autocompletion({
        override: sources(graphqlCompletion(client)),
        activateOnTypingDelay: COMPLETION_TYPING_DELAY_MS,
      }),
      Prec.high(keymap.of([{ key: "Tab", run: acceptCompletion }])),
      graphqlHover(client, canOpenTypes ? openType : undefined),
      operationSendButtons((name) => latest.current.onRunOperation?.(name)),
      EditorView.updateListener.of((update) => {
        if (!update.selectionSet || update.docChanged) return;
        const cursor = update.state.selection.main.head;
        const operation = namedOperations(update.state.doc.toString()).find(
          (candidate) => candidate.from <= cursor && cursor <= candidate.to,
        );
        latest.current.onCursorOperationChange?.(operation?.name ?? null);
      }),
    ];
  }, [mode, label, withActions, canOpenTypes, client, latest, latestActions, assistance]);
}

// One setup object for every render: the editor takes a new one as a new configuration, and
// reconfiguring both editors on every key was most of a key's cost.
const EDITABLE_SETUP = {
  lineNumbers: true,
  foldGutter: false,
  highlightActiveLine: true,
  highlightActiveLineGutter: true,
  autocompletion: false,
} as const;
const READ_ONLY_SETUP = { ...EDITABLE_SETUP, highlightActiveLine: false, highlightActiveLineGutter: false } as const;

export function GraphqlCodeEditor(props: GraphqlCodeEditorProps) {
  const editor = useRef<ReactCodeMirrorRef>(null);
  const own = useQueryAnalysisClient(props.variables || props.readOnly ? null : props.schema);
  const client = props.analysis ?? own;
  const extensions = useEditorExtensions(props, client, useTemplateVariableAssistance());
  const { focusOperation } = props;
  const latest = useLatest(props);
  // A handler that stays the same from render to render, for the same reason as the setup.
  const onChange = useCallback((value: string) => latest.current.onChange?.(value), [latest]);
  const onFlush = useCallback(() => latest.current.onFlush?.(), [latest]);
  const onKeyDownCapture = useCallback(
    (event: KeyboardEvent) => {
      if (event.ctrlKey || event.metaKey || event.altKey) latest.current.onFlush?.();
    },
    [latest],
  );

  useEffect(() => {
    const view = editor.current?.view;
    if (!view || !focusOperation) return;
    const operation = namedOperations(view.state.doc.toString()).find((o) => o.name === focusOperation.name);
    if (!operation) return;
    view.dispatch({
      selection: { anchor: operation.from },
      effects: EditorView.scrollIntoView(operation.from, { y: "center" }),
    });
    view.focus();
    // Only a new request to focus moves the cursor, not a new text.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [focusOperation?.nonce]);

  return (
    <CodeMirror
      ref={editor}
      className={mergeClassNames(
        "min-h-0 flex-1 overflow-hidden rounded-ui-lg border border-border-subtle",
        props.className,
      )}
      value={props.value}
      theme={CODE_EDITOR_THEME}
      readOnly={props.readOnly ?? false}
      basicSetup={props.readOnly ? READ_ONLY_SETUP : EDITABLE_SETUP}
      extensions={extensions}
      onChange={onChange}
      onBlur={onFlush}
      onKeyDownCapture={onKeyDownCapture}
    />
  );
}
