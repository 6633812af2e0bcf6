import { isObject } from "@/lib/guards";
// A small JSONPath and jq evaluator for bodies held in the page: plain paths of properties,
// indexes, wildcards and recursive descent, and jq's "length" and "keys". Larger bodies are
// queried natively; this one never leaves the page, so its errors are shown as they are.

export type QueryLanguage = "jq" | "jsonpath";

export type QueryStep =
  | { type: "property"; key: string }
  | { type: "index"; index: number }
  | { type: "wildcard" }
  | { type: "recursive"; key: string };

export const QUERY_LANGUAGES: ReadonlyArray<{ value: QueryLanguage; label: string }> = [
  { value: "jq", label: "jq" },
  { value: "jsonpath", label: "JSONPath" },
];

const NAME_END = /[.[\]|\s]/;
const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;

function hasOwn(node: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(node, key);
}

function readName(text: string, from: number): [string, number] {
  let end = from;
  while (end < text.length && !NAME_END.test(text[end]!)) end += 1;
  return [text.slice(from, end), end];
}

/** The index of the bracket that closes the one at `open`, quotes and their escapes respected. */
function closingBracket(text: string, open: number): number {
  let quote: string | undefined;
  for (let at = open + 1; at < text.length; at += 1) {
    const char = text[at]!;
    if (quote !== undefined) {
      if (char === "\\") at += 1;
      else if (char === quote) quote = undefined;
    } else if (char === '"' || char === "'") {
      quote = char;
    } else if (char === "]") {
      return at;
    }
  }
  return -1;
}

function bracketStep(inner: string): QueryStep {
  const content = inner.trim();
  if (content === "" || content === "*") return { type: "wildcard" };
  if (/^\d+$/.test(content)) return { type: "index", index: Number(content) };
  const quoted = /^(["'])((?:\\.|(?!\1)[^\\])*)\1$/.exec(content);
  if (quoted) return { type: "property", key: quoted[2]!.replace(/\\(["'\\])/g, "$1") };
  throw new Error("Use an array index, wildcard, or quoted property in brackets.");
}

export function parseQuerySteps(expression: string, language: QueryLanguage): QueryStep[] {
  const text = expression.trim();
  if (text === "") return [];
  if (language === "jsonpath" && !text.startsWith("$")) throw new Error("JSONPath must start with $.");
  if (language === "jq" && !text.startsWith(".")) throw new Error("jq selectors must start with a dot.");
  const steps: QueryStep[] = [];
  let at = language === "jsonpath" ? 1 : 0;
  while (at < text.length) {
    const char = text[at]!;
    if (/\s/.test(char)) {
      at += 1;
    } else if (text.startsWith("..", at)) {
      const [name, end] = readName(text, at + 2);
      if (name === "") throw new Error("Add a property after recursive descent.");
      steps.push({ type: "recursive", key: name });
      at = end;
    } else if (char === ".") {
      const [name, end] = readName(text, at + 1);
      if (name !== "") steps.push({ type: "property", key: name });
      at = end;
    } else if (char === "[") {
      const close = closingBracket(text, at);
      if (close < 0) throw new Error("Close the bracket in the query.");
      steps.push(bracketStep(text.slice(at + 1, close)));
      at = close + 1;
    } else {
      throw new Error(`Unexpected ${JSON.stringify(char)} in the query.`);
    }
  }
  return steps;
}

function collectRecursive(node: unknown, key: string, out: unknown[]): void {
  if (Array.isArray(node)) {
    for (const element of node) collectRecursive(element, key, out);
  } else if (isObject(node)) {
    if (hasOwn(node, key)) out.push(node[key]);
    for (const member of Object.values(node)) collectRecursive(member, key, out);
  }
}

function applyStep(values: readonly unknown[], step: QueryStep): unknown[] {
  const out: unknown[] = [];
  for (const value of values) {
    switch (step.type) {
      case "property":
        if (isObject(value) && hasOwn(value, step.key)) out.push(value[step.key]);
        break;
      case "index":
        if (Array.isArray(value) && step.index < value.length) out.push(value[step.index]);
        break;
      case "wildcard":
        if (Array.isArray(value)) out.push(...(value as unknown[]));
        else if (isObject(value)) out.push(...Object.values(value));
        break;
      case "recursive":
        collectRecursive(value, step.key, out);
        break;
    }
  }
  return out;
}

export function applyQuerySteps(value: unknown, steps: readonly QueryStep[]): unknown {
  const results = steps.reduce<unknown[]>((values, step) => applyStep(values, step), [value]);
  if (results.length === 0) throw new Error("The query did not match any response value.");
  return results.length === 1 ? results[0] : results;
}

function jqFilter(value: unknown, filter: string): unknown {
  if (filter === "length") {
    if (typeof value === "string" || Array.isArray(value)) return value.length;
    if (isObject(value)) return Object.keys(value).length;
    throw new Error("length requires a string, array, or object.");
  }
  if (filter === "keys") {
    if (Array.isArray(value)) return value.map((_, index) => index);
    if (isObject(value)) return Object.keys(value).sort();
    throw new Error("keys requires an array or object.");
  }
  return applyQuerySteps(value, parseQuerySteps(filter, "jq"));
}

/** The value a query selects; throws an Error with the message to show when it cannot. */
export function evaluateSimpleQuery(value: unknown, expression: string, language: QueryLanguage): unknown {
  const text = expression.trim();
  if (text === "" || text === "." || text === "$") return value;
  if (language === "jsonpath") return applyQuerySteps(value, parseQuerySteps(text, "jsonpath"));
  const parts = text
    .split("|")
    .map((part) => part.trim())
    .filter((part) => part !== "");
  const [first = ".", ...rest] = parts;
  let current = applyQuerySteps(value, parseQuerySteps(first, "jq"));
  for (const part of rest) current = jqFilter(current, part);
  return current;
}

const SUGGESTION_LIMIT = 200;
const SUGGESTION_DEPTH = 6;

function memberPath(path: string, key: string, language: QueryLanguage): string {
  if (IDENTIFIER.test(key)) return language === "jq" && path === "." ? `.${key}` : `${path}.${key}`;
  return `${path}[${JSON.stringify(key)}]`;
}

/** Query expressions that select something in `value`, walked depth first from the root. */
export function querySuggestions(value: unknown, language: QueryLanguage): string[] {
  const seen = new Set<string>();
  const add = (expression: string) => {
    if (seen.size < SUGGESTION_LIMIT) seen.add(expression);
  };
  const walk = (node: unknown, path: string, depth: number) => {
    if (seen.size >= SUGGESTION_LIMIT) return;
    add(path);
    if (Array.isArray(node)) {
      if (language === "jq") add(`${path} | length`);
      if (node.length > 0 && depth < SUGGESTION_DEPTH) {
        walk(node[0], `${path}[0]`, depth + 1);
        walk(node[0], `${path}${language === "jq" ? "[]" : "[*]"}`, depth + 1);
      }
    } else if (isObject(node)) {
      if (language === "jq") {
        add(`${path} | keys`);
        add(`${path} | length`);
      }
      if (depth >= SUGGESTION_DEPTH) return;
      for (const [key, member] of Object.entries(node)) {
        if (seen.size >= SUGGESTION_LIMIT) return;
        walk(member, memberPath(path, key, language), depth + 1);
      }
    }
  };
  walk(value, language === "jq" ? "." : "$", 0);
  return [...seen];
}

/**
 * The JSONPath of the first member named `key`, depth first with a node's own member before
 * its descendants; undefined when no object has it.
 */
export function findKeyPath(value: unknown, key: string): { path: string; value: unknown } | undefined {
  const visit = (node: unknown, path: string): { path: string; value: unknown } | undefined => {
    if (Array.isArray(node)) {
      for (let index = 0; index < node.length; index += 1) {
        const found = visit(node[index], `${path}[${index}]`);
        if (found) return found;
      }
    } else if (isObject(node)) {
      if (hasOwn(node, key)) return { path: memberPath(path, key, "jsonpath"), value: node[key] };
      for (const [name, member] of Object.entries(node)) {
        const found = visit(member, memberPath(path, name, "jsonpath"));
        if (found) return found;
      }
    }
    return undefined;
  };
  return visit(value, "$");
}

/** The jq form of a JSONPath made by findKeyPath: without its "$", "." for the root. */
export function jqPathOf(jsonPath: string): string {
  const rest = jsonPath.slice(1);
  if (rest === "") return ".";
  return rest.startsWith(".") ? rest : `.${rest}`;
}
