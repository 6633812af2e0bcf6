// The body record's rules: content types, validation with positions, bytes to send, switching
// type (with optional JSON ↔ XML conversion) and pretty-printing. What touches XML needs the XML
// library loaded first (xml-library.ts): the checks and conversions stay synchronous for views.
import { applyEdits, format, parse, printParseErrorCode, type ParseError } from "jsonc-parser";
import type { BodyType, FormRow, RequestBody } from "@/model/request-defaults";
import { requireXmlLibrary } from "./xml-library";
import { errorMessage } from "@/lib/errors";

export interface Diagnostic {
  from: number;
  to: number;
  message: string;
  severity: "error";
  line: number;
  column: number;
}

const CONTENT_TYPES: Readonly<Record<Exclude<BodyType, "none" | "binary" | "form-data">, string>> = {
  json: "application/json",
  xml: "application/xml",
  "url-encoded": "application/x-www-form-urlencoded",
  text: "text/plain",
};

export function bodyContentType(body: RequestBody): string | undefined {
  switch (body.type) {
    case "none":
      return undefined;
    case "binary":
      return body.binary?.mimeType || body.binary?.file.type || "application/octet-stream";
    case "form-data":
      return `multipart/form-data; boundary=${body.boundary}`;
    default:
      return CONTENT_TYPES[body.type];
  }
}

function position(text: string, offset: number): { line: number; column: number } {
  const before = text.slice(0, offset);
  const lastBreak = before.lastIndexOf("\n");
  return { line: before.split("\n").length, column: offset - (lastBreak + 1) + 1 };
}

function diagnostic(text: string, from: number, length: number, message: string): Diagnostic {
  const to = Math.min(text.length, from + Math.max(1, length));
  return { from, to: Math.max(to, from), message, severity: "error", ...position(text, from) };
}

/** PropertyNameExpected reads "Property Name Expected". */
function spacedCode(code: string): string {
  return code.replace(/([a-z])([A-Z])/g, "$1 $2");
}

function lineStart(text: string, line: number): number {
  let offset = 0;
  for (let current = 1; current < line; current += 1) {
    const next = text.indexOf("\n", offset);
    if (next < 0) return text.length;
    offset = next + 1;
  }
  return offset;
}

export function bodyDiagnostics(type: BodyType, text: string): Diagnostic[] {
  if (text.trim() === "") return [];
  if (type === "json") {
    const errors: ParseError[] = [];
    parse(text, errors, { disallowComments: true, allowTrailingComma: false, allowEmptyContent: false });
    return errors.map((error) =>
      diagnostic(text, error.offset, error.length, spacedCode(printParseErrorCode(error.error))),
    );
  }
  if (type === "xml") {
    const error = requireXmlLibrary().xmlSyntaxError(text);
    if (error === null) return [];
    const from = Math.min(text.length, lineStart(text, error.line) + Math.max(0, error.column - 1));
    return [diagnostic(text, from, 1, error.message)];
  }
  return [];
}

function isActive(row: FormRow): boolean {
  return row.enabled && (row.key !== "" || row.value !== "" || Boolean(row.attachment));
}

export function activeFormRows(body: RequestBody): FormRow[] {
  if (body.type === "form-data") return body.formData.filter(isActive);
  if (body.type === "url-encoded") return body.urlEncoded.filter(isActive);
  return [];
}

export function bodyProblem(body: RequestBody): string | null {
  if (body.type === "json" || body.type === "xml")
    return bodyDiagnostics(body.type, body[body.type])[0]?.message ?? null;
  if (body.type !== "form-data" && body.type !== "url-encoded") return null;
  const rows = activeFormRows(body);
  if (rows.some((row) => row.key === "")) return "A field name is required.";
  if (body.type === "form-data" && rows.some((row) => row.fieldType === "file" && !row.attachment)) {
    return "Choose a file for each file field.";
  }
  return null;
}

/** A multipart header value: CR, LF and quotes cannot break out of the quoted name. */
function quotedHeaderText(text: string): string {
  return text.replace(/\r/g, "%0D").replace(/\n/g, "%0A").replace(/"/g, "%22");
}

function multipartBlob(body: RequestBody, contentType: string): Blob {
  const parts: BlobPart[] = [];
  for (const row of activeFormRows(body)) {
    if (row.key === "") continue;
    const file = row.fieldType === "file" ? row.attachment : null;
    if (row.fieldType === "file" && !file) continue;
    let disposition = `form-data; name="${quotedHeaderText(row.key)}"`;
    if (file) disposition += `; filename="${quotedHeaderText(file.name)}"`;
    const partType = (file ? file.type || "application/octet-stream" : "text/plain").replace(/[\r\n]/g, "");
    parts.push(`--${body.boundary}\r\nContent-Disposition: ${disposition}\r\nContent-Type: ${partType}\r\n\r\n`);
    parts.push(file ?? row.value.replace(/\r\n|\r|\n/g, "\r\n"));
    parts.push("\r\n");
  }
  parts.push(`--${body.boundary}--\r\n`);
  return new Blob(parts, { type: contentType });
}

/** The bytes to send with their content type; null when the body sends nothing. */
export function bodyBlob(body: RequestBody): Blob | null {
  const contentType = bodyContentType(body);
  if (body.type === "none" || contentType === undefined) return null;
  if (body.type === "binary") return body.binary?.file ?? null;
  if (body.type === "form-data") return multipartBlob(body, contentType);
  if (body.type === "url-encoded") {
    const form = new URLSearchParams();
    for (const row of activeFormRows(body)) if (row.key !== "") form.append(row.key, row.value);
    return new Blob([form.toString()], { type: contentType });
  }
  return new Blob([body[body.type]], { type: contentType });
}

export interface BodySwitch {
  body: RequestBody;
  notice: string | null;
  conversion: "converted" | "cleared" | null;
}

const isDocumentType = (type: BodyType): type is "json" | "xml" => type === "json" || type === "xml";

function convertDocument(body: RequestBody, source: "json" | "xml", target: "json" | "xml"): RequestBody {
  let value: unknown;
  if (source === "json") {
    if (bodyDiagnostics("json", body.json).length > 0) throw new Error("Fix the JSON errors before converting.");
    value = JSON.parse(body.json);
  } else {
    value = requireXmlLibrary().xmlToJsonWithConversion(body.xml, body.xmlConversion);
  }
  if (target === "json") return { ...body, type: target, json: JSON.stringify(value, null, 2) };
  const { xml, conversion } = requireXmlLibrary().jsonToXml(value);
  return { ...body, type: target, xml, xmlConversion: conversion };
}

/** Whether switching converts the document between JSON and XML, which needs the XML library. */
export function switchConverts(body: RequestBody, target: BodyType): boolean {
  const source = body.type;
  return (
    body.autoConvert &&
    source !== target &&
    isDocumentType(source) &&
    isDocumentType(target) &&
    body[source].trim() !== ""
  );
}

export function switchBodyType(body: RequestBody, target: BodyType): BodySwitch {
  const switched = { ...body, type: target };
  const source = body.type;
  if (!body.autoConvert || source === target || !isDocumentType(source) || !isDocumentType(target)) {
    return { body: switched, notice: null, conversion: null };
  }
  if (body[source].trim() === "") {
    const cleared: RequestBody = { ...switched, [target]: "" };
    if (target === "xml") delete cleared.xmlConversion;
    return { body: cleared, notice: null, conversion: "cleared" };
  }
  try {
    return { body: convertDocument(body, source, target), notice: null, conversion: "converted" };
  } catch (error) {
    const reason = errorMessage(error, "Conversion is unavailable.");
    return {
      body,
      notice: `Could not convert ${source.toUpperCase()} to ${target.toUpperCase()}: ${reason}`,
      conversion: null,
    };
  }
}

/** Re-indents a JSON or XML draft; blank or invalid text comes back unchanged. */
export function prettifyBody(type: BodyType, text: string): string {
  if (text.trim() === "" || !isDocumentType(type) || bodyDiagnostics(type, text).length > 0) return text;
  if (type === "json") {
    // Re-indenting the text itself keeps every number exactly as written, which parsing and
    // writing the value again would not (large integers lose digits).
    return applyEdits(text, format(text, undefined, { tabSize: 2, insertSpaces: true, eol: "\n" }));
  }
  try {
    return requireXmlLibrary().prettifyXml(text);
  } catch {
    return text;
  }
}
