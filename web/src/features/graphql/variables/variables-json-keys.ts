// The keys of the variables JSON editor: Enter and Tab take the offered completion, Enter
// otherwise breaks the line and asks for the next member, Ctrl-Space starts completion afresh.
import {
  acceptCompletion,
  autocompletion,
  closeCompletion,
  completionStatus,
  startCompletion,
  type CompletionSource,
} from "@codemirror/autocomplete";
import { insertNewlineAndIndent } from "@codemirror/commands";
import { Prec, type Extension } from "@codemirror/state";
import { keymap, type EditorView } from "@codemirror/view";
import { COMPLETION_TYPING_DELAY_MS } from "../editor/completion-timing";
import type { VariableHint } from "./variable-hints";
import { containersAt, REOPEN_DELAY_MS, variablesJsonCompletion } from "./variables-json";

/** After a line break inside an object where a member may start, the names are offered again. */
function wantsMember(view: EditorView): boolean {
  const pos = view.state.selection.main.head;
  const text = view.state.doc.toString();
  const innermost = containersAt(text, pos).at(-1);
  return innermost?.kind === "object" && /(^|[{,])\s*$/.test(text.slice(0, pos));
}

function enter(view: EditorView): boolean {
  if (completionStatus(view.state) === "active" && acceptCompletion(view)) return true;
  insertNewlineAndIndent(view);
  if (wantsMember(view)) setTimeout(() => startCompletion(view), REOPEN_DELAY_MS);
  return true;
}

function restart(view: EditorView): boolean {
  closeCompletion(view);
  const at = view.state.selection.main.head;
  setTimeout(() => {
    if (view.state.selection.main.head === at) startCompletion(view);
  });
  return true;
}

export function variablesJsonExtensions(
  hintsOf: () => readonly VariableHint[],
  sources: (own: CompletionSource) => CompletionSource[],
): Extension[] {
  return [
    autocompletion({
      override: sources(variablesJsonCompletion(hintsOf)),
      activateOnTypingDelay: COMPLETION_TYPING_DELAY_MS,
    }),
    Prec.highest(
      keymap.of([
        { key: "Enter", run: enter },
        { key: "Tab", run: acceptCompletion },
        { key: "Ctrl-Space", run: restart },
      ]),
    ),
  ];
}
