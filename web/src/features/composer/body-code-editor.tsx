// The code editor of a JSON, XML or text body, with its grammar, the {{variable}} help the
// GraphQL editors have (highlighting, completion that can create a missing variable, the hover),
// completion of JSON's literals or of the document's words, and lint. It runs CodeMirror, so the
// body editor shows it through ./deferred, which fetches it with that {{variable}} help.
import {
  autocompletion,
  completeFromList,
  type CompletionContext,
  type CompletionSource,
} from "@codemirror/autocomplete";
import { linter, type Diagnostic as LintDiagnostic } from "@codemirror/lint";
import { EditorSelection } from "@codemirror/state";
import { EditorView, tooltips } from "@codemirror/view";
import CodeMirror, { type ReactCodeMirrorRef } from "@uiw/react-codemirror";
import { useImperativeHandle, useMemo, useRef, type ComponentType, type Ref } from "react";
import { bodyDiagnostics } from "@/engine";
import { CODE_EDITOR_THEME, CODE_HIGHLIGHT_STYLE, useCodeLanguage } from "@/ui/code-editor";
import { leaveSendShortcutToWorkbench } from "@/ui/code-editor-keys";
import { type TemplateVariableAssistance, usePendingText, useVariableActions, type VariableActions } from "@/fields";

export type TextBodyType = "json" | "xml" | "text";

/** What the body editor around it may ask of the code editor. */
export interface BodyCodeEditorHandle {
  /** Selects the range, scrolls it into view and focuses the editor. */
  select(from: number, to: number): void;
}

export interface BodyCodeEditorProps {
  type: TextBodyType;
  value: string;
  onChange: (value: string) => void;
  handle?: Ref<BodyCodeEditorHandle>;
}

// One object for every render: the editor rebuilds all of its extensions whenever it is handed a
// new one, which a fresh literal in the render did on every key.
const BASIC_SETUP = { lineNumbers: true, highlightActiveLine: true, foldGutter: true, autocompletion: false } as const;

/** Inside "{{" only the variables are offered, not literals or words that happen to match. */
const OPEN_TEMPLATE = /\{\{\s*[\w.-]*$/;

function outsideTemplates(source: CompletionSource): CompletionSource {
  return (context) => (context.matchBefore(OPEN_TEMPLATE) ? null : source(context));
}

function wordsOf(context: CompletionContext) {
  const word = context.matchBefore(/\w+/);
  if (!word || word.from === word.to) return null;
  const words = new Set(context.state.doc.toString().match(/\w{3,}/g) ?? []);
  words.delete(word.text);
  return { from: word.from, options: [...words].map((label) => ({ label, type: "text" })) };
}

/** The latest value of a prop, read by extensions that are built once. */
function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

/**
 * The editor extensions of a text body: its language, its completions and hover, and its lint.
 * The variables in scope are offered after "{{", explained on hover, and created when missing.
 */
function useBodyExtensions(type: TextBodyType, assistance: TemplateVariableAssistance) {
  const language = useCodeLanguage(type === "json" || type === "xml" ? type : null);
  const actionsGiven = useVariableActions();
  const latest = useLatest(actionsGiven);
  const withActions = actionsGiven !== null;
  return useMemo(() => {
    // The host's actions as they are at the moment of use, so the extensions are built once.
    const actions: VariableActions = {
      get definitions() {
        return latest.current?.definitions ?? [];
      },
      onCreateMissingVariable: (name, kind) => latest.current?.onCreateMissingVariable(name, kind),
      onOpenVariable: (id) => latest.current?.onOpenVariable(id),
    };
    const sources = [
      ...(withActions ? [assistance.templateVariableCompletion(actions)] : []),
      outsideTemplates(type === "json" ? completeFromList(["true", "false", "null"]) : wordsOf),
    ];
    return [
      language,
      CODE_HIGHLIGHT_STYLE,
      assistance.templateVariableHighlight,
      leaveSendShortcutToWorkbench,
      EditorView.lineWrapping,
      EditorView.contentAttributes.of({ "aria-label": `${type.toUpperCase()} request body` }),
      tooltips({ parent: document.body }),
      ...(withActions ? [assistance.templateVariableHover(actions)] : []),
      autocompletion({ override: sources }),
      linter(
        (view): LintDiagnostic[] =>
          bodyDiagnostics(type, view.state.doc.toString()).map(({ from, to, message }) => ({
            from,
            to,
            message,
            severity: "error",
          })),
        { delay: 250 },
      ),
    ];
  }, [type, withActions, language, assistance, latest]);
}

function BodyCodeEditor({
  type,
  value,
  onChange,
  handle,
  assistance,
}: BodyCodeEditorProps & { assistance: TemplateVariableAssistance }) {
  const editor = useRef<ReactCodeMirrorRef>(null);
  const extensions = useBodyExtensions(type, assistance);
  // The editor is handed the text it holds at each key, so that a text written at a pause and
  // drawn after later keys cannot set it back; only the editor is drawn again, not the request.
  const typed = usePendingText(value, onChange);
  useImperativeHandle(
    handle,
    () => ({
      select(from, to) {
        const view = editor.current?.view;
        if (!view) return;
        view.dispatch({ selection: EditorSelection.range(from, to), scrollIntoView: true });
        view.focus();
      },
    }),
    [],
  );
  // Laid out on its own: the size comes from the body section around it, so a key typed here
  // does not lay out the whole window.
  return (
    <CodeMirror
      ref={editor}
      className="min-h-0 flex-1 overflow-hidden rounded-ui-lg border border-border-subtle [contain:strict]"
      value={typed.text}
      theme={CODE_EDITOR_THEME}
      basicSetup={BASIC_SETUP}
      extensions={extensions}
      onChange={typed.change}
      onBlur={typed.onBlur}
      // Enter is a line break here, not an action on the request.
      onKeyDown={(event) => {
        if (event.key !== "Enter" || event.ctrlKey || event.metaKey || event.altKey) typed.onKeyDown(event);
      }}
    />
  );
}

/** The editor with the {{variable}} help it was fetched with. */
export function bodyCodeEditorWith(assistance: TemplateVariableAssistance): ComponentType<BodyCodeEditorProps> {
  return function LoadedBodyCodeEditor(props: BodyCodeEditorProps) {
    return <BodyCodeEditor {...props} assistance={assistance} />;
  };
}
