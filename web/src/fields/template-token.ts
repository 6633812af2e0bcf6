// The {{template}} a caret stands in, and what completing it writes.
import type { Variable } from "@/model/workspace";

export interface TemplateToken {
  /** Index of the opening braces. */
  start: number;
  /** Index after the closing braces (complete) or the caret (incomplete). */
  end: number;
  name: string;
  complete: boolean;
}

/**
 * The token at the caret: the last "{{" before it with no "}}" in between, ending after the next
 * "}}" or, with none, at the caret. A caret past a complete token's end stands in none.
 */
export function tokenAtCaret(text: string, caret: number): TemplateToken | null {
  const before = text.slice(0, caret);
  const start = before.lastIndexOf("{{");
  if (start < 0) return null;
  if (before.indexOf("}}", start + 2) >= 0) return null;
  const close = text.indexOf("}}", start + 2);
  const nextOpen = text.indexOf("{{", start + 2);
  if (close >= 0 && (nextOpen < 0 || close < nextOpen)) {
    const end = close + 2;
    if (caret > end) return null;
    return { start, end, name: text.slice(start + 2, close).trim(), complete: true };
  }
  return { start, end: caret, name: text.slice(start + 2, caret).trim(), complete: false };
}

export const MAX_SUGGESTIONS = 8;

/** Enabled definitions whose name holds the typed text, ignoring case, at most eight. */
export function suggestionsFor(definitions: readonly Variable[], typed: string): Variable[] {
  const needle = typed.toLowerCase();
  return definitions.filter((v) => v.enabled && v.name.toLowerCase().includes(needle)).slice(0, MAX_SUGGESTIONS);
}

/** The text with the token replaced by the chosen name in braces, and the caret after it. */
export function insertVariable(text: string, token: TemplateToken, name: string): { text: string; caret: number } {
  const inserted = `{{${name}}}`;
  return { text: text.slice(0, token.start) + inserted + text.slice(token.end), caret: token.start + inserted.length };
}

/** Every complete {{template}} of the text with where it sits. */
export function templateSpans(text: string): TemplateToken[] {
  const spans: TemplateToken[] = [];
  const pattern = /\{\{([^{}]*)\}\}/g;
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    spans.push({ start: match.index, end: match.index + match[0].length, name: match[1]!.trim(), complete: true });
  }
  return spans;
}
