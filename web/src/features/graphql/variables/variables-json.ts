// Completion of the variables JSON from the operation's variable hints: property names where a
// member may start, values where one is wanted, and a whole object in an empty document.
import type { Completion, CompletionContext, CompletionResult } from "@codemirror/autocomplete";
import { startCompletion } from "@codemirror/autocomplete";
import type { EditorView } from "@codemirror/view";
import type { VariableHint } from "./variable-hints";

export const REOPEN_DELAY_MS = 80;

interface Container {
  kind: "object" | "array";
  /** The property whose value this container is; null at the top or inside a list. */
  key: string | null;
  keys: string[];
  parent: Container | null;
}

/**
 * The containers of the text up to `end`, innermost last, with the property names each object
 * holds. Strings are skipped; a string followed by a colon is a property name.
 */
export function containersAt(text: string, end: number): Container[] {
  const stack: Container[] = [];
  let lastString: string | null = null;
  let pendingKey: string | null = null;
  for (let i = 0; i < end; i++) {
    const c = text[i];
    if (c === '"') {
      let j = i + 1;
      while (j < text.length && text[j] !== '"') j += text[j] === "\\" ? 2 : 1;
      lastString = text.slice(i + 1, Math.min(j, text.length));
      i = j;
      continue;
    }
    if (c === ":") {
      pendingKey = lastString;
      if (lastString !== null) stack.at(-1)?.keys.push(lastString);
      lastString = null;
    } else if (c === "{" || c === "[") {
      const parent = stack.at(-1) ?? null;
      const key = parent?.kind === "object" ? pendingKey : null;
      stack.push({ kind: c === "{" ? "object" : "array", key, keys: [], parent });
      pendingKey = null;
      lastString = null;
    } else if (c === "}" || c === "]") {
      stack.pop();
      lastString = null;
    } else if (c === ",") {
      pendingKey = null;
      lastString = null;
    } else if (c !== undefined && !/\s/.test(c)) lastString = null;
  }
  return stack;
}

/** The hints of the members of the innermost object, following the property names from the outside in. */
function hintsAt(stack: readonly Container[], hints: readonly VariableHint[]): readonly VariableHint[] {
  let current: readonly VariableHint[] = hints;
  let item: VariableHint | undefined;
  for (const container of stack.slice(1)) {
    const hint = container.key !== null ? current.find((candidate) => candidate.name === container.key) : item;
    if (!hint) return [];
    if (container.kind === "array") {
      item = hint.item;
      current = [];
    } else {
      current = hint.fields ?? [];
      item = undefined;
    }
  }
  return current;
}

function findHint(hints: readonly VariableHint[], name: string): VariableHint | undefined {
  for (const hint of hints) {
    if (hint.name === name) return hint;
    const inner = findHint([...(hint.fields ?? []), ...(hint.item ? [hint.item] : [])], name);
    if (inner) return inner;
  }
  return undefined;
}

function objectBlock(view: EditorView, from: number, to: number) {
  const indent = /^[ \t]*/.exec(view.state.doc.lineAt(from).text)![0];
  const insert = `{\n${indent}  \n${indent}}`;
  view.dispatch({ changes: { from, to, insert }, selection: { anchor: from + 2 + indent.length + 2 } });
  setTimeout(() => startCompletion(view), REOPEN_DELAY_MS);
}

function valueOptions(hint: VariableHint): Completion[] {
  const options: Completion[] = [];
  if (hint.defaultValue !== undefined) {
    const text = JSON.stringify(hint.defaultValue);
    options.push({ label: text, detail: "default", apply: text, type: "constant" });
  }
  if (hint.shape === "enum") {
    options.push(...(hint.enumValues ?? []).map((value) => ({ label: JSON.stringify(value), type: "constant" })));
  } else if (hint.shape === "boolean") {
    options.push({ label: "true", type: "constant" }, { label: "false", type: "constant" });
  } else if (hint.shape === "list") {
    options.push({ label: "[]", type: "constant" });
  } else if (hint.shape === "object") {
    options.push({ label: "{}", type: "constant", apply: (view, _c, from, to) => objectBlock(view, from, to) });
  } else if (hint.shape === "number") {
    options.push({ label: "0", type: "constant" });
  } else {
    options.push({ label: '"value"', type: "constant" });
  }
  return options;
}

export function variablesJsonCompletion(hintsOf: () => readonly VariableHint[]) {
  return (context: CompletionContext): CompletionResult | null => {
    const hints = hintsOf();
    const text = context.state.doc.toString();
    const pos = context.pos;
    if (text.trim() === "") {
      if (!context.explicit) return null;
      return {
        from: 0,
        to: text.length,
        options: hints.map((hint) => ({
          label: hint.name,
          detail: hint.type,
          type: "property",
          apply: (view: EditorView) => {
            const insert = `{\n  "${hint.name}": \n}`;
            view.dispatch({ changes: { from: 0, to: text.length, insert }, selection: { anchor: insert.length - 2 } });
          },
        })),
      };
    }
    const before = text.slice(0, pos);
    const property = /(?:^|[{,])\s*("?)([\w$]*)$/.exec(before);
    if (property) {
      const quoted = property[1] === '"';
      if (!context.explicit && !quoted) return null;
      const typed = property[2]!;
      const stack = containersAt(text, pos);
      if (stack.at(-1)?.kind !== "object") return null;
      const used = new Set(stack.at(-1)!.keys);
      const from = pos - typed.length - (quoted ? 1 : 0);
      const closing = text[pos] === '"' ? 1 : 0;
      const options = hintsAt(stack, hints)
        .filter((hint) => !used.has(hint.name) || (typed !== "" && hint.name.startsWith(typed)))
        .map((hint) => ({
          label: hint.name,
          detail: hint.type,
          type: "property",
          apply: (view: EditorView) => {
            const insert = `"${hint.name}": `;
            view.dispatch({
              changes: { from, to: pos + closing, insert },
              selection: { anchor: from + insert.length },
            });
          },
        }));
      return options.length > 0 ? { from: pos - typed.length, options, filter: true } : null;
    }
    const value = /"([^"\\]+)"\s*:\s*([^,{}[\]\s]*)$/.exec(before);
    if (!value || !context.explicit) return null;
    const name = value[1]!;
    const stack = containersAt(text, pos - value[0].length);
    const hint = hintsAt(stack, hints).find((candidate) => candidate.name === name) ?? findHint(hints, name);
    if (!hint) return null;
    return { from: pos - value[2]!.length, options: valueOptions(hint), filter: false };
  };
}
