// The pure rules of the large response viewer: what a media type allows, how pages of lines
// are kept within a bounded number of rows, and how results held in the page become rows.
import type { ContentOperationResult, LineSegment } from "@/model/response-contracts";
import { utf8Length } from "@/lib/utf8-length";

export const LARGE_PAGE_LINES = 1_000;
export const AUTO_FORMAT_MAX_BYTES = 10_485_760;
/** Rows kept from those already shown when a page is appended. */
export const KEPT_SEGMENTS = 2_000;
/** Bytes shown before a selected search hit. */
export const HIT_LEAD_BYTES = 64;
/** Distance from the bottom, in lines, that loads the next page. */
export const LOAD_MORE_LINES = 8;
export const DEFAULT_LINE_HEIGHT = 26;

export type FormatSyntax = "ndjson" | "json" | "xml";
export type LargeViewMode = "text" | "pretty" | "hex" | "base64";

export function isTextualMediaType(mediaType: string): boolean {
  return (
    mediaType.startsWith("text/") ||
    ["json", "xml", "yaml", "javascript", "graphql", "csv"].some((part) => mediaType.includes(part))
  );
}

export function formatSyntaxForMediaType(mediaType: string): FormatSyntax | undefined {
  if (mediaType.includes("ndjson") || mediaType.includes("jsonl")) return "ndjson";
  if (mediaType.includes("json") || mediaType.includes("graphql")) return "json";
  if (mediaType.includes("xml")) return "xml";
  return undefined;
}

const LONG_LINE_CHARACTERS = 128;
const HEAD_CHARACTERS = 96;
const TAIL_CHARACTERS = 32;

/** Rows of a result held in the page, long lines shortened as the store shortens them. */
export function localLineSegments(text: string): LineSegment[] {
  const segments: LineSegment[] = [];
  let byteOffset = 0;
  for (const line of text.split("\n")) {
    const byteLength = utf8Length(line);
    const segment: LineSegment = {
      byteOffset,
      byteLength,
      lineStartOffset: byteOffset,
      text: line,
      continuesFromPrevious: false,
      continuesToNext: false,
    };
    if (line.length > LONG_LINE_CHARACTERS) {
      segment.text = line.slice(0, HEAD_CHARACTERS);
      segment.suffix = line.slice(-TAIL_CHARACTERS);
      segment.hiddenBytes = byteLength - utf8Length(segment.text) - utf8Length(segment.suffix);
    }
    segments.push(segment);
    byteOffset += byteLength + 1;
  }
  return segments;
}

/** The text of a result held in the page; undefined for a result stored as a body. */
export function inlineOperationText(result: ContentOperationResult): string | undefined {
  if (result.kind === "window") return result.window.content;
  if (result.kind === "value") return JSON.stringify(result.value, null, 2) ?? "null";
  return undefined;
}

/** The rows after appending a page: the last KEPT_SEGMENTS shown, then the page. */
export function appendSegments(
  shown: readonly LineSegment[],
  page: readonly LineSegment[],
): { segments: LineSegment[]; dropped: number } {
  const kept = shown.slice(-KEPT_SEGMENTS);
  return { segments: [...kept, ...page], dropped: shown.length - kept.length };
}

/** The offset a "preview:" cursor names; undefined for any other cursor. */
export function previewCursorOffset(cursor: string | undefined): number | undefined {
  const match = cursor === undefined ? null : /^preview:(\d+)$/.exec(cursor);
  return match ? Number(match[1]) : undefined;
}

/** Where the next page starts, or undefined when there is none within the body. */
export function nextPageOffset(
  offset: number,
  bytesRead: number,
  nextCursor: string | undefined,
  length: number,
): number | undefined {
  const next = previewCursorOffset(nextCursor) ?? offset + bytesRead;
  return next > offset && next < length ? next : undefined;
}

/** The index of the first row that holds the byte at `byteOffset`. */
export function segmentIndexAt(segments: readonly LineSegment[], byteOffset: number): number {
  return segments.findIndex(
    (segment) => byteOffset >= segment.byteOffset && byteOffset < segment.byteOffset + Math.max(1, segment.byteLength),
  );
}

/** The character index in `text` of the byte `byteIndex` of its UTF-8 form (clamped). */
export function characterIndexOfByte(text: string, byteIndex: number): number {
  let bytes = 0;
  let index = 0;
  for (const char of text) {
    if (bytes >= byteIndex) return index;
    bytes += utf8Length(char);
    index += char.length;
  }
  return text.length;
}

export interface TextRange {
  from: number;
  to: number;
}

/** Every occurrence of `query`, compared in lower case, left to right without overlap. */
export function literalMatchRanges(text: string, query: string): TextRange[] {
  if (query === "") return [];
  const haystack = text.toLocaleLowerCase();
  const needle = query.toLocaleLowerCase();
  // Lower-casing that changes lengths would misplace the marks; show none rather than wrong ones.
  if (haystack.length !== text.length) return [];
  const ranges: TextRange[] = [];
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) {
    ranges.push({ from: at, to: at + needle.length });
  }
  return ranges;
}

export type JsonTokenKind = "property" | "string" | "number" | "boolean" | "null" | "punctuation" | "plain";

const JSON_TOKEN =
  /("(?:[^"\\]|\\.)*"?)(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?)|\b(true|false)\b|\b(null)\b|([{}[\],:])/g;

/** The tokens of one line of formatted JSON; text between them stays plain. */
export function jsonLineTokens(line: string): Array<{ kind: JsonTokenKind; text: string }> {
  const tokens: Array<{ kind: JsonTokenKind; text: string }> = [];
  let last = 0;
  for (const match of line.matchAll(JSON_TOKEN)) {
    const at = match.index;
    if (at > last) tokens.push({ kind: "plain", text: line.slice(last, at) });
    if (match[1] !== undefined) {
      tokens.push({ kind: match[2] !== undefined ? "property" : "string", text: match[1] });
      if (match[2] !== undefined) tokens.push({ kind: "punctuation", text: match[2] });
    } else if (match[3] !== undefined) tokens.push({ kind: "number", text: match[3] });
    else if (match[4] !== undefined) tokens.push({ kind: "boolean", text: match[4] });
    else if (match[5] !== undefined) tokens.push({ kind: "null", text: match[5] });
    else tokens.push({ kind: "punctuation", text: match[6]! });
    last = at + match[0].length;
  }
  if (last < line.length) tokens.push({ kind: "plain", text: line.slice(last) });
  return tokens;
}

/**
 * Every occurrence of `query` in a result held in the page, compared in lower case, as search
 * hits with UTF-8 byte offsets; at most `limit` of them.
 */
export function localSearchMatches(
  text: string,
  query: string,
  limit: number,
): Array<{ byteOffset: number; byteLength: number; snippet: string }> {
  const hits: Array<{ byteOffset: number; byteLength: number; snippet: string }> = [];
  let counted = 0;
  let bytes = 0;
  for (const range of literalMatchRanges(text, query)) {
    if (hits.length >= limit) break;
    bytes += utf8Length(text.slice(counted, range.from));
    counted = range.from;
    const found = text.slice(range.from, range.to);
    hits.push({ byteOffset: bytes, byteLength: utf8Length(found), snippet: found });
  }
  return hits;
}
