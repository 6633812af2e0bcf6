// Keeping a request's URL, its query parameter rows and its path parameter rows in step.
import { createEmptyRow, largestRowNumber, type KeyValueRow } from "./request-rows";
import { scanTemplateVariables } from "./templates";

function beforeFragment(url: string): string {
  const hash = url.indexOf("#");
  return hash < 0 ? url : url.slice(0, hash);
}

/** The query parameter rows the URL holds, reusing the ids of the rows it had. */
export function parseQueryRows(url: string, rows: readonly KeyValueRow[]): KeyValueRow[] {
  const base = beforeFragment(url);
  const question = base.indexOf("?");
  const pairs = question < 0 ? [] : [...new URLSearchParams(base.slice(question + 1))];
  const named = rows.filter((row) => row.key !== "" || row.value !== "");
  const largest = largestRowNumber(rows, "param");
  const result: KeyValueRow[] = pairs.map(([key, value], index) => ({
    id: named[index]?.id ?? `param-${largest + index + 1}`,
    key,
    value,
    enabled: true,
  }));
  const empty = rows.find((row) => row.key === "" && row.value === "");
  result.push(empty ? { ...empty, enabled: false } : createEmptyRow([...rows, ...result], "param"));
  return result;
}

/** One form-encoded component, as the web platform writes a form (spaces become "+"). */
function formEncode(text: string): string {
  return new URLSearchParams({ v: text }).toString().slice(2);
}

/** Form encoding that leaves {{variable}} templates readable for the editor and substitution. */
function formEncodeKeepingTemplates(text: string): string {
  let out = "";
  let last = 0;
  for (const match of scanTemplateVariables(text)) {
    out += formEncode(text.slice(last, match.from)) + match.text;
    last = match.to;
  }
  return out + formEncode(text.slice(last));
}

export function rebuildUrlQuery(url: string, rows: readonly KeyValueRow[]): string {
  const hash = url.indexOf("#");
  const fragment = hash < 0 ? "" : url.slice(hash);
  const base = hash < 0 ? url : url.slice(0, hash);
  const question = base.indexOf("?");
  const path = question < 0 ? base : base.slice(0, question);
  const query = rows
    .filter((row) => row.enabled && row.key.trim() !== "")
    .map((row) => `${formEncodeKeepingTemplates(row.key)}=${formEncodeKeepingTemplates(row.value)}`)
    .join("&");
  return `${path}${query === "" ? "" : `?${query}`}${fragment}`;
}

const PATH_PARAMETER = /(^|\/):([A-Za-z_][A-Za-z0-9_-]*)(?=\/|$)/g;

function splitPath(url: string): [string, string] {
  const end = url.search(/[?#]/);
  return end < 0 ? [url, ""] : [url.slice(0, end), url.slice(end)];
}

export function derivePathParams(url: string, rows: readonly KeyValueRow[]): KeyValueRow[] {
  const [path] = splitPath(url);
  const largest = largestRowNumber(rows, "path-param");
  const used = new Set<KeyValueRow>();
  return [...path.matchAll(PATH_PARAMETER)].map((match, position) => {
    const key = match[2]!;
    const existing = rows.find((row) => row.key === key && !used.has(row));
    if (existing) {
      used.add(existing);
      return existing;
    }
    return { id: `path-param-${largest + position + 1}`, key, value: "", enabled: true };
  });
}

export function applyPathParams(url: string, rows: readonly KeyValueRow[]): string {
  const [path, rest] = splitPath(url);
  const replaced = path.replace(PATH_PARAMETER, (whole, lead: string, name: string) => {
    const row = rows.find((candidate) => candidate.enabled && candidate.key === name);
    return row && row.key !== "" && row.value !== "" ? `${lead}${encodeURIComponent(row.value)}` : whole;
  });
  return replaced + rest;
}

const HAS_SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//;
const LOCAL_HOST = /^(localhost(:.*)?|127\.\d{1,3}\.\d{1,3}\.\d{1,3}(:\d*)?|0\.0\.0\.0(:\d*)?)$/;

/** Puts http:// in front of local addresses and https:// in front of every other host. */
export function normalizeUrlScheme(url: string): string {
  const trimmed = url.trim();
  if (trimmed === "" || HAS_SCHEME.test(trimmed) || trimmed.startsWith("{{")) return trimmed;
  const host = trimmed.split(/[/?#]/, 1)[0]!.toLowerCase();
  return `${LOCAL_HOST.test(host) ? "http" : "https"}://${trimmed}`;
}
