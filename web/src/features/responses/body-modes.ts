// The text an inline body shows in each display mode.
import { loadedXmlLibrary, prettifyBody } from "@/engine";
import { utf8Length } from "@/lib/utf8-length";
import type { BodyKind } from "./body-kind";
import { hexDump } from "./hex-dump";

export type BodyMode = "pretty" | "prettify" | "raw" | "hex" | "base64";

export interface ModeOption {
  value: BodyMode;
  label: string;
}

export const BODY_MODES: readonly ModeOption[] = [
  { value: "pretty", label: "Pretty" },
  { value: "raw", label: "Raw" },
  { value: "hex", label: "Hex" },
  { value: "base64", label: "Base64" },
];
export const GRAPHQL_BODY_MODES: readonly ModeOption[] = [
  { value: "pretty", label: "Data" },
  { value: "prettify", label: "Prettify" },
  { value: "raw", label: "Raw" },
  { value: "hex", label: "Hex" },
  { value: "base64", label: "Base64" },
];
export const FILE_BODY_MODES: readonly ModeOption[] = [
  { value: "pretty", label: "File" },
  { value: "hex", label: "Hex" },
  { value: "base64", label: "Base64" },
];

export interface InlineBody {
  text: string;
  bodyBase64: string;
}

/** `query` holds the value of a client-side query when one is shown. */
export function renderBodyMode(
  response: InlineBody,
  kind: BodyKind,
  mode: BodyMode,
  query?: { value: unknown },
): string {
  if (mode === "base64") return response.bodyBase64;
  if (mode === "hex") return hexDump(response.bodyBase64);
  if (query) return mode === "pretty" ? JSON.stringify(query.value, null, 2) : JSON.stringify(query.value);
  if (mode === "raw") return response.text;
  if (kind.kind === "json" && kind.parsedJson) return JSON.stringify(kind.parsedJson.value, null, 2);
  // XML is re-indented by the XML library, fetched on first use: the body view waits for it, and
  // one that cannot be fetched leaves the text as it came.
  if (kind.kind === "xml") return loadedXmlLibrary() ? prettifyBody("xml", response.text) : response.text;
  return response.text;
}

const KEPT_CHARACTERS = 96;
/**
 * The value as indented JSON with every string longer than `limit` UTF-8 bytes shortened to
 * its head and tail, so that one huge value does not stall the code viewer.
 */
export function shortenLargeJsonStrings(value: unknown, limit = 16_384): { text: string; hiddenValues: number } {
  let hiddenValues = 0;
  const walk = (node: unknown): unknown => {
    if (typeof node === "string") {
      const length = utf8Length(node);
      if (length <= limit) return node;
      hiddenValues += 1;
      const hidden = length - 2 * KEPT_CHARACTERS;
      return `${node.slice(0, KEPT_CHARACTERS)}… [${hidden} bytes hidden] …${node.slice(-KEPT_CHARACTERS)}`;
    }
    if (Array.isArray(node)) return node.map(walk);
    if (typeof node === "object" && node !== null) {
      return Object.fromEntries(Object.entries(node).map(([key, member]) => [key, walk(member)]));
    }
    return node;
  };
  const shortened = walk(value);
  return { text: JSON.stringify(shortened, null, 2), hiddenValues };
}
