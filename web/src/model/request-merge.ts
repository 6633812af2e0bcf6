// Keeping the edits made here over a version of the same document that changed elsewhere: the
// changes made since the version both started from are applied to the other one field by field,
// and rows of a list (headers, parameters, form fields) one by one, so that what only the other
// side changed stays as it changed it. Where both changed one field, the edit made here wins and
// the field is named, so the user can be told before choosing what it replaces.
import type { FormRow } from "./request-defaults";
import type { ExtensionDocument, HeaderRow, ParamRow, Request } from "./workspace-records";

type Plain = Record<string, unknown>;

/** The merged value and the fields whose change on the other side it replaces, as the user names them. */
export interface Merged<T> {
  value: T;
  replaced: string[];
}

const FILE_CLASS: typeof File | undefined = typeof File === "undefined" ? undefined : File;

function isPlain(value: unknown): value is Plain {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  if (FILE_CLASS !== undefined && value instanceof FILE_CLASS) return false;
  const prototype = Object.getPrototypeOf(value) as unknown;
  return prototype === Object.prototype || prototype === null;
}

/** Whether two values are the same data; an absent key and `undefined` are the same. */
function same(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((item, index) => same(item, b[index]));
  }
  if (!isPlain(a) || !isPlain(b)) return false;
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) if (!same(a[key], b[key])) return false;
  return true;
}

/** The words the user knows a field of a request by. */
const FIELD_NAMES: Record<string, string> = {
  documentation: "documentation",
  method: "method",
  url: "URL",
  auth: "authentication",
  useCookieJar: "cookie jar setting",
  workspace: "workspace header and authentication settings",
  settings: "transport settings",
  tracing: "tracing",
  tracePropagation: "trace propagation",
  environmentId: "environment",
  body: "body",
};

const GRAPHQL_NAMES: Record<string, string> = {
  query: "GraphQL query",
  variables: "GraphQL variables",
  operationName: "GraphQL operation name",
  schemaId: "GraphQL schema",
};

/**
 * Three-way merge of plain values: a side that did not change gives way to the other; objects
 * are merged key by key; anything else changed on both sides differently keeps `mine` and names
 * the field.
 */
function mergeValue(base: unknown, mine: unknown, theirs: unknown, name: string, replaced: Set<string>): unknown {
  if (same(mine, base)) return theirs;
  if (same(theirs, base) || same(mine, theirs)) return mine;
  if (isPlain(base) && isPlain(mine) && isPlain(theirs)) {
    const result: Plain = {};
    for (const key of new Set([...Object.keys(theirs), ...Object.keys(mine)])) {
      const value = mergeValue(base[key], mine[key], theirs[key], name, replaced);
      if (value !== undefined) result[key] = value;
    }
    return result;
  }
  replaced.add(name);
  return mine;
}

interface RowList<T extends { id: string }> {
  /** What tells a row from the others of its list, apart from its place: its name. */
  keyOf(row: T): string;
  /** The row as the user names it. */
  nameOf(row: T): string;
}

function isBlank(row: object, key: string): boolean {
  const { value, attachment } = row as { value?: unknown; attachment?: unknown };
  return key === "" && (value === undefined || value === "") && !attachment;
}

/**
 * Rows by what they are, not by their id: a list read from a file numbers its rows by place, so
 * a row added above another gives that one a new id. A name that comes twice is told apart by
 * how many of it came before.
 */
function byIdentity<T extends { id: string }>(rows: readonly T[], list: RowList<T>): Map<string, T> {
  const counts = new Map<string, number>();
  const result = new Map<string, T>();
  for (const row of rows) {
    const key = list.keyOf(row);
    if (isBlank(row, key)) continue;
    const count = counts.get(key) ?? 0;
    counts.set(key, count + 1);
    result.set(`${key}\u0000${count}`, row);
  }
  return result;
}

function withoutId<T extends { id: string }>(row: T | undefined): Plain | undefined {
  if (!row) return undefined;
  const { id: _id, ...rest } = row;
  return rest;
}

/** A row id not yet taken in `rows`, numbered as the list numbers its own. */
function freeId(id: string, taken: Set<string>): string {
  if (!taken.has(id)) return id;
  const prefix = id.replace(/-(\d+|empty)$/, "");
  let number = 1;
  for (const other of taken) {
    const match = other.startsWith(`${prefix}-`) ? /^(\d+)$/.exec(other.slice(prefix.length + 1)) : null;
    if (match) number = Math.max(number, Number(match[1]) + 1);
  }
  while (taken.has(`${prefix}-${number}`)) number += 1;
  return `${prefix}-${number}`;
}

/**
 * Three-way merge of a list of rows, one row at a time: a row added on either side is kept, a row
 * removed on one side and left alone on the other goes, and a row changed on both sides (or
 * changed on one and removed on the other) is as it is here. The file's order is kept, with the
 * rows added here after the row they follow here.
 */
function mergeRows<T extends { id: string }>(
  base: readonly T[],
  mine: readonly T[],
  theirs: readonly T[],
  list: RowList<T>,
  replaced: Set<string>,
): T[] {
  if (same(mine, base)) return theirs as T[];
  if (same(theirs, base) || same(mine, theirs)) return mine as T[];
  const baseRows = byIdentity(base, list);
  const mineRows = byIdentity(mine, list);
  const theirRows = byIdentity(theirs, list);
  const result: { identity: string; row: T }[] = [];
  for (const [identity, row] of theirRows) {
    const was = baseRows.get(identity);
    const here = mineRows.get(identity);
    if (here === undefined) {
      // Removed here (or added there): kept only when it is new there; a change there to a row
      // removed here is replaced by the removal.
      if (was === undefined) result.push({ identity, row });
      else if (!same(withoutId(was), withoutId(row))) replaced.add(list.nameOf(row));
      continue;
    }
    const merged = mergeValue(withoutId(was), withoutId(here), withoutId(row), list.nameOf(row), replaced) as Plain;
    result.push({ identity, row: { ...merged, id: row.id } as unknown as T });
  }
  const taken = new Set(result.map(({ row }) => row.id));
  let previous: string | undefined;
  for (const [identity, row] of mineRows) {
    const inResult = result.some((entry) => entry.identity === identity);
    if (!inResult && !theirRows.has(identity)) {
      const was = baseRows.get(identity);
      // Added here, or changed here and removed there: kept. Unchanged here and removed there: gone.
      if (was === undefined || !same(withoutId(was), withoutId(row))) {
        if (was !== undefined) replaced.add(list.nameOf(row));
        const at = previous === undefined ? 0 : result.findIndex((entry) => entry.identity === previous) + 1;
        const id = freeId(row.id, taken);
        taken.add(id);
        result.splice(at, 0, { identity, row: id === row.id ? row : { ...row, id } });
      }
    }
    if (result.some((entry) => entry.identity === identity)) previous = identity;
  }
  const blank = (rows: readonly T[]) => rows.filter((row) => isBlank(row, list.keyOf(row)));
  const ending = blank(theirs).length > 0 ? blank(theirs) : blank(mine);
  return [
    ...result.map(({ row }) => row),
    ...ending.map((row) => (taken.has(row.id) ? { ...row, id: freeId(row.id, taken) } : row)),
  ];
}

const HEADERS: RowList<HeaderRow> = {
  keyOf: (row) => row.name.toLowerCase(),
  nameOf: (row) => `header “${row.name}”`,
};
const PARAMS: RowList<ParamRow> = { keyOf: (row) => row.key, nameOf: (row) => `query parameter “${row.key}”` };
const PATH_PARAMS: RowList<ParamRow> = { keyOf: (row) => row.key, nameOf: (row) => `path parameter “${row.key}”` };
const FORM_FIELDS: RowList<FormRow> = { keyOf: (row) => row.key, nameOf: (row) => `form field “${row.key}”` };

/**
 * The URL with its query and path parameters, which are read from it, taken as one: from the
 * side that changed the URL, mine when both did (and then named); when neither did, the
 * parameters are merged row by row (a disabled one is kept in the list alone).
 */
function mergeAddress(base: Request, mine: Request, theirs: Request, replaced: Set<string>) {
  const mineMoved = mine.url !== base.url;
  const theirsMoved = theirs.url !== base.url;
  if (mineMoved && theirsMoved && mine.url !== theirs.url) {
    replaced.add(FIELD_NAMES.url!);
    return { url: mine.url, params: mine.params, pathParams: mine.pathParams };
  }
  if (mineMoved !== theirsMoved) {
    const side = mineMoved ? mine : theirs;
    return { url: side.url, params: side.params, pathParams: side.pathParams };
  }
  return {
    url: mine.url,
    params: mergeRows(base.params, mine.params, theirs.params, PARAMS, replaced),
    pathParams: mergeRows(base.pathParams, mine.pathParams, theirs.pathParams, PATH_PARAMS, replaced),
  };
}

/**
 * The request edited here (`mine`, made from `base`) applied over `theirs`, the version the
 * file holds now.
 */
export function mergeRequest(base: Request, mine: Request, theirs: Request): Merged<Request> {
  const replaced = new Set<string>();
  const result: Plain = {};
  for (const key of new Set([...Object.keys(theirs), ...Object.keys(mine)])) {
    const at = (request: Request) => (request as unknown as Plain)[key];
    let value: unknown;
    if (key === "url" || key === "params" || key === "pathParams") continue;
    if (key === "headers") value = mergeRows(base.headers, mine.headers, theirs.headers, HEADERS, replaced);
    else if (key === "body") value = mergeBody(base.body, mine.body, theirs.body, replaced);
    else if (key === "graphql" && isPlain(at(base)) && isPlain(at(mine)) && isPlain(at(theirs))) {
      const [b, m, t] = [base.graphql!, mine.graphql!, theirs.graphql!] as unknown as Plain[];
      const merged: Plain = {};
      for (const field of new Set([...Object.keys(t!), ...Object.keys(m!)])) {
        const v = mergeValue(b![field], m![field], t![field], GRAPHQL_NAMES[field] ?? "GraphQL settings", replaced);
        if (v !== undefined) merged[field] = v;
      }
      value = merged;
    } else value = mergeValue(at(base), at(mine), at(theirs), FIELD_NAMES[key] ?? key, replaced);
    if (value !== undefined) result[key] = value;
  }
  Object.assign(result, mergeAddress(base, mine, theirs, replaced));
  return { value: result as unknown as Request, replaced: [...replaced] };
}

function mergeBody(
  base: Request["body"],
  mine: Request["body"],
  theirs: Request["body"],
  replaced: Set<string>,
): Request["body"] {
  const result: Plain = {};
  const at = (body: Request["body"], key: string) => (body as unknown as Plain)[key];
  for (const key of new Set([...Object.keys(theirs), ...Object.keys(mine)])) {
    let value: unknown;
    if (key === "formData" || key === "urlEncoded")
      value = mergeRows(base[key], mine[key], theirs[key], FORM_FIELDS, replaced);
    // A body that names no boundary is given a new one each time it is read: no edit of either side.
    else if (key === "boundary")
      value = mine.boundary !== base.boundary && theirs.boundary === base.boundary ? mine.boundary : theirs.boundary;
    else value = mergeValue(at(base, key), at(mine, key), at(theirs, key), FIELD_NAMES.body!, replaced);
    if (value !== undefined) result[key] = value;
  }
  return result as unknown as Request["body"];
}

/** Any other document's edited value (an extension's configuration) merged key by key. */
export function mergeValues<T>(base: T, mine: T, theirs: T, name: string): Merged<T> {
  const replaced = new Set<string>();
  return { value: mergeValue(base, mine, theirs, name, replaced) as T, replaced: [...replaced] };
}

/**
 * An extension document's configuration with the edits made here since `base` was saved kept
 * over the one `file` saves now; mine as it stands when either side has no saved configuration.
 */
export function mergeConfiguration(
  base: ExtensionDocument | undefined,
  mine: Pick<ExtensionDocument, "config" | "configVersion">,
  file: ExtensionDocument,
): Merged<Pick<ExtensionDocument, "config" | "configVersion">> {
  const { config, configVersion } = mine;
  if (!base?.savedConfig || !file.savedConfig) return { value: { config, configVersion }, replaced: [] };
  return mergeValues(
    { config: base.savedConfig, configVersion: base.savedConfigVersion ?? base.configVersion },
    { config, configVersion },
    { config: file.savedConfig, configVersion: file.savedConfigVersion ?? file.configVersion },
    "configuration",
  );
}
