// What a response body is, judged from its media type (and, without one, from its text), and
// the file name a download of it proposes.
import { parseJson } from "@/lib/json";

export type HeaderPairs = ReadonlyArray<readonly [string, string]>;

export type BodyKindName =
  "ndjson" | "yaml" | "csv" | "json" | "image" | "audio" | "video" | "html" | "xml" | "text" | "binary";

export interface BodyKind {
  kind: BodyKindName;
  mediaType: string;
  label: string;
  /** The parsed body, for kind "json" when the trimmed text parses. */
  parsedJson?: { value: unknown };
}

const LABELS: Readonly<Record<BodyKindName, string>> = {
  ndjson: "NDJSON",
  yaml: "YAML",
  csv: "CSV",
  json: "JSON",
  image: "Image",
  audio: "Audio",
  video: "Video",
  html: "HTML",
  xml: "XML",
  text: "Text",
  binary: "Binary",
};

export const MEDIA_TYPE_EXTENSIONS: Readonly<Record<string, string>> = Object.freeze({
  "application/json": "json",
  "application/x-ndjson": "ndjson",
  "application/yaml": "yaml",
  "application/x-yaml": "yaml",
  "application/pdf": "pdf",
  "application/zip": "zip",
  "application/gzip": "gz",
  "application/octet-stream": "bin",
  "text/html": "html",
  "text/plain": "txt",
  "text/css": "css",
  "text/csv": "csv",
  "image/jpeg": "jpg",
  "image/png": "png",
  "image/gif": "gif",
  "image/webp": "webp",
  "image/svg+xml": "svg",
  "audio/mpeg": "mp3",
  "audio/ogg": "ogg",
  "audio/wav": "wav",
  "video/mp4": "mp4",
  "video/webm": "webm",
});

/** The values of one header, its name compared without case. */
export function headerValues(headers: HeaderPairs, name: string): string[] {
  const wanted = name.toLowerCase();
  return headers.filter(([key]) => key.toLowerCase() === wanted).map(([, value]) => value);
}

/** The first content-type without its parameters, in lower case; "" without the header. */
export function responseMediaType(headers: HeaderPairs): string {
  const [value] = headerValues(headers, "content-type");
  if (value === undefined) return "";
  return value.split(";", 1)[0]!.trim().toLowerCase();
}

function parseBodyJson(text: string): { value: unknown } | undefined {
  const trimmed = text.trim();
  return trimmed === "" ? undefined : parseJson(trimmed);
}

function kindOf(kind: BodyKindName, mediaType: string, parsedJson?: { value: unknown }): BodyKind {
  return parsedJson ? { kind, mediaType, label: LABELS[kind], parsedJson } : { kind, mediaType, label: LABELS[kind] };
}

const XML_START_TAG = /^<[A-Za-z_][\w.:-]*[\s/>]/;

export function detectBodyKind(headers: HeaderPairs, text: string): BodyKind {
  const m = responseMediaType(headers);
  if (m !== "") {
    if (["x-ndjson", "ndjson", "jsonl", "json-lines"].some((part) => m.includes(part))) return kindOf("ndjson", m);
    if (m.includes("yaml") || m.includes("yml")) return kindOf("yaml", m);
    if (m === "text/csv" || m.includes("csv")) return kindOf("csv", m);
    if (m.includes("json")) return kindOf("json", m, parseBodyJson(text));
    if (m.startsWith("image/")) return kindOf("image", m);
    if (m.startsWith("audio/")) return kindOf("audio", m);
    if (m.startsWith("video/")) return kindOf("video", m);
    if (m === "text/html") return kindOf("html", m);
    if (m.includes("xml")) return kindOf("xml", m);
    if (m.startsWith("text/") || m.includes("javascript") || m.includes("graphql")) return kindOf("text", m);
    return kindOf("binary", m);
  }
  const parsed = parseBodyJson(text);
  if (parsed) return kindOf("json", "application/json", parsed);
  const start = text.trimStart();
  const lower = start.slice(0, 16).toLowerCase();
  if (lower.startsWith("<!doctype html") || lower.startsWith("<html")) return kindOf("html", "text/html");
  if (lower.startsWith("<?xml") || XML_START_TAG.test(start)) return kindOf("xml", "application/xml");
  if (!text.includes("\u0000") && !text.includes("\uFFFD")) return kindOf("text", "text/plain");
  return kindOf("binary", "application/octet-stream");
}

export function extensionForMediaType(mediaType: string): string {
  const known = MEDIA_TYPE_EXTENSIONS[mediaType];
  if (known !== undefined) return known;
  const slash = mediaType.indexOf("/");
  const subtype = slash < 0 ? "" : mediaType.slice(slash + 1).split("+", 1)[0]!;
  const cleaned = subtype.replace(/[^A-Za-z0-9]/g, "").toLowerCase();
  return cleaned === "" ? "bin" : cleaned;
}

const MAX_NAME_LENGTH = 180;

/** A name every file system accepts: no separators, reserved or control characters. */
export function safeDownloadName(name: string): string {
  // eslint-disable-next-line no-control-regex
  const replaced = name.replace(/[\\/:*?"<>|\u0000-\u001f]/g, "-");
  const cleaned = replaced
    .replace(/^\.+|\.+$/g, "")
    .trim()
    .slice(0, MAX_NAME_LENGTH);
  return cleaned === "" ? "response" : cleaned;
}

function decodePercent(text: string): string | undefined {
  try {
    return decodeURIComponent(text);
  } catch {
    return undefined;
  }
}

/** The file name the content-disposition header proposes, if any. */
function dispositionName(value: string): string | undefined {
  const extended = /filename\*\s*=\s*([^;]*)/i.exec(value);
  if (extended) {
    const raw = extended[1]!.trim().replace(/^"(.*)"$/, "$1");
    const utf8 = /^utf-8'[^']*'(.*)$/i.exec(raw);
    if (utf8) return decodePercent(utf8[1]!) ?? utf8[1]!;
  }
  const plain = /(?:^|;)\s*filename\s*=\s*(?:"([^"]*)"|([^;]*))/i.exec(value);
  if (plain) return (plain[1] ?? plain[2] ?? "").trim();
  return undefined;
}

function urlName(url: string): string {
  try {
    const segments = new URL(url).pathname.split("/").filter((segment) => segment !== "");
    const last = segments.at(-1);
    return last === undefined ? "" : (decodePercent(last) ?? "");
  } catch {
    return "";
  }
}

const HAS_EXTENSION = /\.[A-Za-z0-9]{1,12}$/;

export function suggestedFileName(headers: HeaderPairs, url: string, mediaType: string): string {
  const [disposition] = headerValues(headers, "content-disposition");
  const fromHeader = disposition === undefined ? undefined : dispositionName(disposition);
  const base = fromHeader !== undefined && fromHeader !== "" ? fromHeader : urlName(url);
  const name = safeDownloadName(base === "" ? "response" : base);
  return HAS_EXTENSION.test(name) ? name : `${name}.${extensionForMediaType(mediaType)}`;
}
