// Request code: a compiled request written as a cURL command, a wget command or a raw HTTP/1.1
// message. Every value that goes into a shell command, the method included, is single-quoted,
// so that pasting the command never runs anything the request happens to contain.
import { base64ToBytes } from "@/lib/base64";
import type { RequestSnapshot } from "@/engine";

export type RequestCodeFormat = "curl" | "wget" | "http";

export const REQUEST_CODE_FORMATS: ReadonlyArray<{ value: RequestCodeFormat; label: string }> = [
  { value: "curl", label: "cURL" },
  { value: "wget", label: "wget" },
  { value: "http", label: "HTTP/1.1" },
];

/** The text wrapped in single quotes; a quote inside closes, adds an escaped quote and reopens. */
export function shellQuote(value: string): string {
  return `'${value.replaceAll("'", `'\\''`)}'`;
}

const COMMAND_JOIN = " \\\n";

/** What the body of a snapshot reads as in request code; empty when it has none. */
export function requestBodyText(snapshot: RequestSnapshot): string {
  if (snapshot.bodyBase64 !== null && snapshot.bodyBase64 !== undefined) {
    let bytes: Uint8Array;
    try {
      bytes = base64ToBytes(snapshot.bodyBase64);
    } catch {
      return "";
    }
    const text = new TextDecoder("utf-8", { fatal: false }).decode(bytes);
    return text.includes("\uFFFD") ? `<binary body: ${bytes.length} bytes>` : text;
  }
  const summary = snapshot.bodySummary;
  if (summary?.kind === "file") return `<binary file: ${summary.fileName}, ${summary.byteLength} bytes>`;
  if (summary?.kind === "multipart") {
    const files =
      summary.files.length === 0
        ? ""
        : `; files: ${summary.files.map((file) => `${file.fileName} (${file.byteLength} bytes, ${file.mediaType})`).join(", ")}`;
    return `<multipart body: ${summary.partCount} parts${files}>`;
  }
  return "";
}

/**
 * The URL as the application sends it: the native side sends the URL's standard serialisation,
 * so a brace in the path goes out as %7B, and so must it from curl and wget.
 */
export function sentUrl(url: string): string {
  try {
    return new URL(url).href;
  } catch {
    return url;
  }
}

/** Braces and brackets in a URL are curl's globbing patterns unless globbing is off. */
const GLOB_CHARACTERS = /[{}[\]]/;

function curlCommand(snapshot: RequestSnapshot, body: string): string {
  const lines = ["curl", `  --request ${shellQuote(snapshot.method)}`];
  for (const [name, value] of snapshot.headers) lines.push(`  --header ${shellQuote(`${name}: ${value}`)}`);
  // --data-raw sends the text as it stands; --data-binary would read a text starting with "@"
  // as the name of a local file to upload.
  if (body !== "") lines.push(`  --data-raw ${shellQuote(body)}`);
  const url = sentUrl(snapshot.url);
  if (GLOB_CHARACTERS.test(url)) lines.push("  --globoff");
  lines.push(`  ${shellQuote(url)}`);
  return lines.join(COMMAND_JOIN);
}

function wgetCommand(snapshot: RequestSnapshot, body: string): string {
  const lines = ["wget", `  --method=${shellQuote(snapshot.method)}`];
  for (const [name, value] of snapshot.headers) lines.push(`  --header=${shellQuote(`${name}: ${value}`)}`);
  // --body-data is sent as written; only --body-file reads a file.
  if (body !== "") lines.push(`  --body-data=${shellQuote(body)}`);
  lines.push("  --output-document=-", `  ${shellQuote(sentUrl(snapshot.url))}`);
  return lines.join(COMMAND_JOIN);
}

function targetAndHost(url: string): { target: string; host: string } {
  try {
    const parsed = new URL(url);
    return { target: `${parsed.pathname || "/"}${parsed.search}`, host: parsed.host };
  } catch {
    // A URL that does not parse (an unresolved template, say) still shows what it is.
    return { target: url || "/", host: "" };
  }
}

/** The snapshot as an HTTP/1.1 message: request line, Host unless given, headers, body. */
export function formatRequestMessage(snapshot: RequestSnapshot): string {
  const { target, host } = targetAndHost(snapshot.url);
  const lines = [`${snapshot.method} ${target} HTTP/1.1`];
  const hasHost = snapshot.headers.some(([name]) => name.toLowerCase() === "host");
  if (!hasHost && host !== "") lines.push(`Host: ${host}`);
  for (const [name, value] of snapshot.headers) lines.push(`${name}: ${value}`);
  const body = requestBodyText(snapshot);
  if (body !== "") lines.push("", body);
  return lines.join("\n");
}

export function formatRequestCode(snapshot: RequestSnapshot, format: RequestCodeFormat): string {
  if (format === "http") return formatRequestMessage(snapshot);
  const body = requestBodyText(snapshot);
  return format === "curl" ? curlCommand(snapshot, body) : wgetCommand(snapshot, body);
}
