// The row rules of every key-value list (parameters, headers, form fields): the list always ends
// with exactly one empty row to type into, an empty row that gets text switches itself on, and a
// row whose text is cleared away disappears.
import { isHttpToken } from "@/lib/http-token";
import { scanTemplateVariables } from "@/model/templates";

export interface EditorRow {
  id: string;
  key: string;
  value: string;
  enabled: boolean;
  readOnly?: boolean;
  readOnlyReason?: string;
  keyReadOnly?: boolean;
  /** false hides the delete and drag controls */
  deletable?: boolean;
  secret?: boolean;
  hideReadOnlyIndicator?: boolean;
  badge?: string;
  scope?: string;
  fieldType?: "text" | "file";
  attachment?: File | null;
  contentType?: string;
}

export function isEmptyRow(row: EditorRow): boolean {
  return row.key === "" && row.value === "" && !row.attachment;
}

/** Non-empty rows in their order, then one empty row: the first enabled one, the first one, or a new one. */
export function normalizeRows<R extends EditorRow>(
  rows: readonly R[],
  createEmptyEntry: (rows: readonly R[]) => R,
): R[] {
  const filled = rows.filter((row) => !isEmptyRow(row));
  const empties = rows.filter(isEmptyRow);
  const trailing = empties.find((row) => row.enabled) ?? empties[0] ?? createEmptyEntry(filled);
  return [...filled, trailing];
}

export type RowChange<R extends EditorRow> =
  { kind: "rows"; rows: R[] } | { kind: "read-only-enabled"; row: R; enabled: boolean } | { kind: "refused" };

/**
 * Applies an edit of one row. A read-only row is never changed: switching its checkbox is handed
 * back as a read-only switch (how a shared workspace header is turned off for one request).
 */
export function changeRow<R extends EditorRow>(
  rows: readonly R[],
  id: string,
  patch: Partial<R>,
  createEmptyEntry: (rows: readonly R[]) => R,
): RowChange<R> {
  const row = rows.find((candidate) => candidate.id === id);
  if (!row) return { kind: "refused" };
  const changedKeys = (Object.keys(patch) as Array<keyof R>).filter((key) => patch[key] !== row[key]);
  if (row.readOnly) {
    if (changedKeys.length === 1 && changedKeys[0] === "enabled") {
      return { kind: "read-only-enabled", row, enabled: Boolean(patch.enabled) };
    }
    return { kind: "refused" };
  }
  if (row.keyReadOnly && changedKeys.includes("key")) return { kind: "refused" };
  let next: R = { ...row, ...patch };
  const wasEmpty = isEmptyRow(row);
  if (wasEmpty && !isEmptyRow(next)) next = { ...next, enabled: true };
  const textChanged = changedKeys.includes("key") || changedKeys.includes("value");
  const removed = !wasEmpty && isEmptyRow(next) && textChanged;
  const updated = removed
    ? rows.filter((candidate) => candidate.id !== id)
    : rows.map((candidate) => (candidate.id === id ? next : candidate));
  return { kind: "rows", rows: normalizeRows(updated, createEmptyEntry) };
}

export function deleteRow<R extends EditorRow>(
  rows: readonly R[],
  id: string,
  createEmptyEntry: (rows: readonly R[]) => R,
): R[] {
  return normalizeRows(
    rows.filter((row) => row.id !== id || row.readOnly || row.deletable === false),
    createEmptyEntry,
  );
}

/** Whether a row may be dragged, and dropped onto. */
export function isReorderable(row: EditorRow): boolean {
  return !isEmptyRow(row) && !row.readOnly && row.deletable !== false;
}

/** Dropping a dragged row onto another editable row swaps the two; anything else changes nothing. */
export function swapRows<R extends EditorRow>(
  rows: readonly R[],
  draggedId: string,
  targetId: string,
  createEmptyEntry: (rows: readonly R[]) => R,
): R[] | null {
  const from = rows.findIndex((row) => row.id === draggedId);
  const to = rows.findIndex((row) => row.id === targetId);
  if (from < 0 || to < 0 || from === to || !isReorderable(rows[from]!) || !isReorderable(rows[to]!)) return null;
  const next = [...rows];
  [next[from], next[to]] = [next[to]!, next[from]!];
  return normalizeRows(next, createEmptyEntry);
}

/** Each dropped file fills the first empty row (or a new one) as an enabled file field named after it. */
export function addDroppedFiles<R extends EditorRow>(
  rows: readonly R[],
  files: readonly File[],
  createEmptyEntry: (rows: readonly R[]) => R,
): R[] {
  let next = [...rows];
  for (const file of files) {
    const index = next.findIndex(isEmptyRow);
    const target = index >= 0 ? next[index]! : createEmptyEntry(next);
    const filled: R = {
      ...target,
      key: file.name,
      value: "",
      enabled: true,
      fieldType: "file",
      attachment: file,
      contentType: file.type || "application/octet-stream",
    };
    next = index >= 0 ? next.map((row, position) => (position === index ? filled : row)) : [...next, filled];
  }
  return normalizeRows(next, createEmptyEntry);
}

export const COMMON_HEADER_NAMES: readonly string[] = Object.freeze([
  "Accept",
  "Accept-Charset",
  "Accept-Encoding",
  "Accept-Language",
  "Access-Control-Request-Headers",
  "Access-Control-Request-Method",
  "Authorization",
  "Cache-Control",
  "Connection",
  "Content-Disposition",
  "Content-Encoding",
  "Content-Language",
  "Content-Length",
  "Content-Type",
  "Cookie",
  "Date",
  "Expect",
  "Forwarded",
  "From",
  "Host",
  "If-Match",
  "If-Modified-Since",
  "If-None-Match",
  "If-Unmodified-Since",
  "Origin",
  "Pragma",
  "Proxy-Authorization",
  "Range",
  "Referer",
  "TE",
  "Trailer",
  "Transfer-Encoding",
  "Upgrade",
  "User-Agent",
  "Via",
  "Warning",
  "X-API-Key",
  "X-Forwarded-For",
  "X-Forwarded-Host",
  "X-Forwarded-Proto",
  "X-Requested-With",
]);

export const HEADER_NAME_MESSAGE =
  "Header names may only use Latin letters, digits, and valid HTTP token symbols — without spaces.";

/** An empty name is valid; otherwise, with every {{template}} read as a plain word, an HTTP token. */
export function isValidHeaderName(name: string): boolean {
  if (name === "") return true;
  let plain = "";
  let last = 0;
  for (const match of scanTemplateVariables(name)) {
    plain += `${name.slice(last, match.from)}template`;
    last = match.to;
  }
  return isHttpToken(plain + name.slice(last));
}

const MAX_SUGGESTIONS = 8;

/** The suggestions listed under a key while it is being typed. */
export function keySuggestionsFor(key: string, suggestions: readonly string[] | undefined, valid: boolean): string[] {
  const needle = key.trim().toLowerCase();
  if (!suggestions || !valid || needle === "" || key.includes("{{")) return [];
  return suggestions.filter((suggestion) => suggestion.toLowerCase().includes(needle)).slice(0, MAX_SUGGESTIONS);
}
