// {{variable}} help in code editors: the templates shown in the accent colour, the names
// offered after "{{", and a popover that says what a template stands for. It runs CodeMirror, so
// the editors that use it fetch it through ./deferred with their own code.
import type { Completion, CompletionContext, CompletionResult } from "@codemirror/autocomplete";
import { Decoration, EditorView, hoverTooltip, MatchDecorator, ViewPlugin, type ViewUpdate } from "@codemirror/view";
import { plainVariableValue, VARIABLE_KIND_LABELS } from "@/model/variables";
import type { Variable } from "@/model/workspace";
import type { VariableActions } from "./variable-actions";

const templateMark = Decoration.mark({ class: "cm-template-variable" });
const templates = new MatchDecorator({ regexp: /\{\{[^{}]*\}\}/g, decoration: () => templateMark });

export const templateVariableHighlight = [
  ViewPlugin.define(
    (view) => ({
      decorations: templates.createDeco(view),
      update(this: { decorations: ReturnType<MatchDecorator["createDeco"]> }, update: ViewUpdate) {
        this.decorations = templates.updateDeco(update, this.decorations);
      },
    }),
    { decorations: (plugin) => plugin.decorations },
  ),
  EditorView.baseTheme({
    ".cm-template-variable": { color: "var(--accent-orange)", fontStyle: "italic" },
  }),
];

/** Inserts the name and the closing braces, unless they already follow. */
function insertName(name: string) {
  return (view: EditorView, _completion: Completion, from: number, to: number) => {
    const closed = view.state.sliceDoc(to, to + 2) === "}}";
    view.dispatch({
      changes: { from, to, insert: closed ? name : `${name}}}` },
      selection: { anchor: from + name.length + 2 },
    });
  };
}

export function templateVariableCompletion(actions: VariableActions) {
  return (context: CompletionContext): CompletionResult | null => {
    const match = context.matchBefore(/\{\{\s*[\w.-]*$/);
    if (!match) return null;
    const prefix = /[\w.-]*$/.exec(match.text)![0];
    const from = context.pos - prefix.length;
    const wanted = prefix.toLowerCase();
    const options: Completion[] = actions.definitions
      .filter((variable) => variable.enabled && variable.name.toLowerCase().includes(wanted))
      .map((variable) => ({
        label: variable.name,
        detail: VARIABLE_KIND_LABELS[variable.kind],
        type: "variable",
        apply: insertName(variable.name),
      }));
    if (prefix !== "" && !actions.definitions.some((variable) => variable.name === prefix)) {
      const create = (label: string, kind: Variable["kind"]): Completion => ({
        label,
        type: "text",
        apply: (view, completion, start, end) => {
          insertName(prefix)(view, completion, start, end);
          actions.onCreateMissingVariable(prefix, kind);
        },
      });
      options.push(
        create(`Create environment variable “${prefix}”`, "static"),
        create(`Create dynamic variable “${prefix}”`, "dynamic-request"),
      );
    }
    return { from, options, filter: false };
  };
}

function button(text: string, onClick: () => void): HTMLButtonElement {
  const element = document.createElement("button");
  element.type = "button";
  element.className = "ui-graphql-hover-link";
  element.textContent = text;
  element.addEventListener("click", onClick);
  return element;
}

/** The static value a popover may show: never a sensitive or stored-secret one. */
function shownValue(variable: Variable): string | null {
  const value = plainVariableValue(variable);
  if (value === undefined) return null;
  return value === "" ? "(empty)" : value;
}

export function templateVariableHover(actions: VariableActions) {
  return hoverTooltip(
    (view, pos) => {
      const line = view.state.doc.lineAt(pos);
      for (const match of line.text.matchAll(/\{\{([^{}]*)\}\}/g)) {
        const from = line.from + match.index;
        const to = from + match[0].length;
        if (pos < from || pos > to) continue;
        const name = match[1]!.trim();
        return {
          pos: from,
          end: to,
          create: () => {
            const dom = document.createElement("div");
            dom.className = "ui-graphql-hover";
            const title = dom.appendChild(document.createElement("div"));
            title.className = "ui-graphql-hover-signature";
            title.textContent = match[0];
            const variable = actions.definitions.find((candidate) => candidate.name === name);
            const kind = dom.appendChild(document.createElement("div"));
            kind.textContent = variable ? `${VARIABLE_KIND_LABELS[variable.kind]} variable` : "Undefined variable";
            const value = variable ? shownValue(variable) : null;
            if (value !== null) {
              const shown = dom.appendChild(document.createElement("div"));
              shown.className = "ui-graphql-hover-docs";
              shown.textContent = value;
            }
            if (variable) dom.append(button("Go to definition", () => actions.onOpenVariable(variable.id)));
            else {
              dom.append(
                button("Create environment variable", () => actions.onCreateMissingVariable(name, "static")),
                button("Create dynamic variable", () => actions.onCreateMissingVariable(name, "dynamic-request")),
              );
            }
            return { dom };
          },
        };
      }
      return null;
    },
    { hoverTime: 300 },
  );
}
