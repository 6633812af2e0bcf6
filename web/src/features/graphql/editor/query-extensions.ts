// The query editor's schema help as editor extensions: completion and hover, whose answers come
// from the analysis client (the GraphQL worker), and the Send buttons above each operation.
import {
  snippet,
  startCompletion,
  type Completion,
  type CompletionContext,
  type CompletionResult,
} from "@codemirror/autocomplete";
import { StateField, type EditorState, type Extension } from "@codemirror/state";
import { Decoration, EditorView, hoverTooltip, WidgetType, type DecorationSet } from "@codemirror/view";
import type { QueryAnalysisClient } from "./query-analysis-client";
import { namedOperations, type NamedOperation, type QuerySuggestion } from "./query-analysis";

const REOPEN_DELAY_MS = 80;

/**
 * The editor's form of a language-service snippet. The service writes every place to fill in as
 * $1, and the editor links places of one number, so that typing an argument would also fill the
 * selection set: each place gets its own number, in the order they stand.
 */
export function snippetTemplate(text: string): string {
  let place = 0;
  return text.replace(/\$\d+/g, () => `\${${++place}}`);
}

function lineIndent(state: EditorState, pos: number): string {
  return /^[ \t]*/.exec(state.doc.lineAt(pos).text)![0];
}

function applyOf(suggestion: QuerySuggestion): Completion["apply"] {
  const insert = suggestion.insertText;
  if (suggestion.leafField && insert !== undefined && !insert.includes("(")) {
    return (view, _completion, from, to) => {
      const text = `${suggestion.label}\n${lineIndent(view.state, from)}`;
      view.dispatch({ changes: { from, to, insert: text }, selection: { anchor: from + text.length } });
    };
  }
  if (insert === undefined) return suggestion.label;
  if (!suggestion.snippet) {
    return (view, _completion, from, to) =>
      view.dispatch({ changes: { from, to, insert }, selection: { anchor: from + insert.length } });
  }
  const fill = snippet(snippetTemplate(insert));
  return (view, completion, from, to) => {
    fill(view, completion, from, to);
    if (suggestion.field) setTimeout(() => startCompletion(view), REOPEN_DELAY_MS);
  };
}

function infoOf(text: string): Completion["info"] {
  return () => {
    const dom = document.createElement("div");
    dom.className = "ui-graphql-completion-info";
    dom.textContent = text;
    return dom;
  };
}

export function toCompletion(suggestion: QuerySuggestion): Completion {
  return {
    label: suggestion.label,
    type: suggestion.type,
    apply: applyOf(suggestion),
    boost: suggestion.boost ?? (suggestion.deprecated ? -99 : 0),
    ...(suggestion.detail ? { detail: suggestion.detail } : {}),
    ...(suggestion.info ? { info: infoOf(suggestion.info) } : {}),
  };
}

export function graphqlCompletion(client: QueryAnalysisClient) {
  return async (context: CompletionContext): Promise<CompletionResult | null> => {
    const text = context.state.doc.toString();
    const answer = await client.complete(text, context.pos, context.explicit).catch(() => null);
    if (!answer || context.aborted) return null;
    return { from: answer.from, options: answer.options.map(toCompletion), validFor: /^[\w@$]*$/ };
  };
}

export function graphqlHover(client: QueryAnalysisClient, onOpenType?: (name: string) => void) {
  return hoverTooltip(
    async (view, pos) => {
      const word = view.state.wordAt(pos);
      if (!word) return null;
      const hover = await client.hover(view.state.doc.toString(), pos).catch(() => null);
      if (!hover) return null;
      return {
        pos: word.from,
        end: word.to,
        create: () => {
          const dom = document.createElement("div");
          dom.className = "ui-graphql-hover";
          const signature = dom.appendChild(document.createElement("div"));
          signature.className = "ui-graphql-hover-signature";
          signature.textContent = hover.signature;
          if (hover.documentation !== "") {
            const docs = dom.appendChild(document.createElement("div"));
            docs.className = "ui-graphql-hover-docs";
            docs.textContent = hover.documentation;
          }
          const typeName = hover.typeName;
          if (onOpenType && typeName) {
            const open = dom.appendChild(document.createElement("button"));
            open.type = "button";
            open.className = "ui-graphql-hover-link";
            open.textContent = `Open ${typeName} in Schema`;
            open.addEventListener("click", () => onOpenType(typeName));
          }
          return { dom };
        },
      };
    },
    { hoverTime: 300 },
  );
}

class SendButton extends WidgetType {
  constructor(
    private readonly operation: NamedOperation,
    private readonly onRun: (name: string) => void,
  ) {
    super();
  }

  override eq(other: SendButton): boolean {
    return other.operation.name === this.operation.name && other.operation.kind === this.operation.kind;
  }

  toDOM(): HTMLElement {
    const row = document.createElement("div");
    row.className = "cm-operation-send";
    const button = row.appendChild(document.createElement("button"));
    button.type = "button";
    button.textContent = `▶ Send ${this.operation.kind} ${this.operation.name}`;
    button.setAttribute("aria-label", `Send ${this.operation.kind} ${this.operation.name}`);
    button.addEventListener("mousedown", (event) => event.preventDefault());
    button.addEventListener("click", () => this.onRun(this.operation.name));
    return row;
  }

  override ignoreEvent(): boolean {
    return true;
  }
}

/** A Send button on its own line above each named operation, when there is more than one. */
export function operationSendButtons(onRun: (name: string) => void): Extension {
  const build = (state: EditorState): DecorationSet => {
    const operations = namedOperations(state.doc.toString());
    if (operations.length < 2) return Decoration.none;
    return Decoration.set(
      operations.map((operation) =>
        Decoration.widget({ widget: new SendButton(operation, onRun), block: true, side: -1 }).range(operation.from),
      ),
    );
  };
  return [
    StateField.define<DecorationSet>({
      create: build,
      update: (value, transaction) => (transaction.docChanged ? build(transaction.state) : value),
      provide: (field) => EditorView.decorations.from(field),
    }),
    EditorView.baseTheme({
      ".cm-operation-send button": {
        color: "var(--action-graphql)",
        fontFamily: "var(--font-family-ui)",
        fontSize: "var(--font-size-xs)",
        cursor: "pointer",
      },
    }),
  ];
}
