// The code editor of a JSON, XML or text body, with its grammar, completion of variables and
// words, and lint. It runs CodeMirror, so the body editor shows it through ./deferred.
import { autocompletion, completeFromList, type CompletionContext } from "@codemirror/autocomplete";
import { linter, type Diagnostic as LintDiagnostic } from "@codemirror/lint";
import { EditorSelection } from "@codemirror/state";
import { EditorView, type ViewUpdate } from "@codemirror/view";
import CodeMirror, { type ReactCodeMirrorRef } from "@uiw/react-codemirror";
import { useImperativeHandle, useMemo, useRef, type Ref } from "react";
import { bodyDiagnostics } from "@/features/requests";
import { CODE_EDITOR_THEME, CODE_HIGHLIGHT_STYLE, useCodeLanguage } from "@/ui/code-editor";
import { leaveSendShortcutToWorkbench } from "./editor-keys";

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
  /** Names offered when typing {{ in the editor. */
  variableNames?: readonly string[];
  handle?: Ref<BodyCodeEditorHandle>;
}

function variableCompletion(names: readonly string[]) {
  return (context: CompletionContext) => {
    const before = context.matchBefore(/\{\{[^{}]*$/);
    if (!before) return null;
    return {
      from: before.from + 2,
      options: names.map((name) => ({ label: name, apply: `${name}}}`, type: "variable" })),
    };
  };
}

function wordsOf(context: CompletionContext) {
  const word = context.matchBefore(/\w+/);
  if (!word || word.from === word.to) return null;
  const words = new Set(context.state.doc.toString().match(/\w{3,}/g) ?? []);
  words.delete(word.text);
  return { from: word.from, options: [...words].map((label) => ({ label, type: "text" })) };
}

/** The editor extensions of a text body: its language, completion of variables and words, and its lint. */
function useBodyExtensions(type: TextBodyType, variableNames: BodyCodeEditorProps["variableNames"]) {
  const language = useCodeLanguage(type === "json" || type === "xml" ? type : null);
  return useMemo(() => {
    const sources = [
      ...(variableNames ? [variableCompletion(variableNames)] : []),
      type === "json" ? completeFromList(["true", "false", "null"]) : wordsOf,
    ];
    return [
      language,
      CODE_HIGHLIGHT_STYLE,
      leaveSendShortcutToWorkbench,
      EditorView.lineWrapping,
      EditorView.contentAttributes.of({ "aria-label": `${type.toUpperCase()} request body` }),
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
  }, [type, variableNames, language]);
}

export function BodyCodeEditor({ type, value, onChange, variableNames, handle }: BodyCodeEditorProps) {
  const editor = useRef<ReactCodeMirrorRef>(null);
  const extensions = useBodyExtensions(type, variableNames);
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
  return (
    <CodeMirror
      ref={editor}
      className="min-h-0 flex-1 overflow-hidden rounded-ui-lg border border-border-subtle"
      value={value}
      theme={CODE_EDITOR_THEME}
      basicSetup={{ lineNumbers: true, highlightActiveLine: true, foldGutter: true, autocompletion: false }}
      extensions={extensions}
      onChange={(next: string, _update: ViewUpdate) => onChange(next)}
    />
  );
}
