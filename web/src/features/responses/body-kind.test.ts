import { describe, expect, it } from "vitest";
import { detectBodyKind, extensionForMediaType, headerValues, safeDownloadName, suggestedFileName } from "./body-kind";

describe("detectBodyKind", () => {
  it.each([
    ["Application/JSON; charset=utf-8", '{"a":1}', "json", "application/json"],
    ["application/problem+json", "{}", "json", "application/problem+json"],
    ["application/vnd.api+xml", "<a/>", "xml", "application/vnd.api+xml"],
    ["application/octet-stream", "{}", "binary", "application/octet-stream"],
    ["application/x-ndjson", '{"a":1}\n{"a":2}', "ndjson", "application/x-ndjson"],
    ["application/jsonl", "{}", "ndjson", "application/jsonl"],
    ["text/yaml", "a: 1", "yaml", "text/yaml"],
    ["text/csv", "a,b", "csv", "text/csv"],
    ["image/svg+xml", "<svg/>", "image", "image/svg+xml"],
    ["audio/ogg", "", "audio", "audio/ogg"],
    ["video/mp4", "", "video", "video/mp4"],
    ["text/html", "<p>", "html", "text/html"],
    ["application/javascript", "x()", "text", "application/javascript"],
    ["application/graphql", "{ a }", "text", "application/graphql"],
    ["application/graphql-response+json", "{}", "json", "application/graphql-response+json"],
    ["text/plain", "hello", "text", "text/plain"],
  ])("content type %s is %s", (contentType, text, kind, mediaType) => {
    const detected = detectBodyKind([["Content-Type", contentType]], text);
    expect(detected.kind).toBe(kind);
    expect(detected.mediaType).toBe(mediaType);
  });

  it("parses a JSON body only when its text parses", () => {
    expect(detectBodyKind([["content-type", "application/json"]], ' {"a":1} ').parsedJson).toEqual({ value: { a: 1 } });
    const broken = detectBodyKind([["content-type", "application/json"]], "{");
    expect(broken.kind).toBe("json");
    expect(broken.parsedJson).toBeUndefined();
    // A parsed null is still a parsed value.
    expect(detectBodyKind([["content-type", "application/json"]], "null").parsedJson).toEqual({ value: null });
  });

  it.each([
    ['{"a":1}', "json", "application/json", "JSON"],
    ["<!DOCTYPE html><html></html>", "html", "text/html", "HTML"],
    ["  <HTML><body>", "html", "text/html", "HTML"],
    ['<?xml version="1.0"?><a/>', "xml", "application/xml", "XML"],
    ["<feed xmlns='x'>", "xml", "application/xml", "XML"],
    ["plain words", "text", "text/plain", "Text"],
    ["bad \u0000 byte", "binary", "application/octet-stream", "Binary"],
    ["replaced \uFFFD byte", "binary", "application/octet-stream", "Binary"],
  ])("without a content type, %j is %s", (text, kind, mediaType, label) => {
    expect(detectBodyKind([], text)).toMatchObject({ kind, mediaType, label });
  });

  it("reads the first content type and compares header names without case", () => {
    const headers: [string, string][] = [
      ["CONTENT-TYPE", "text/csv"],
      ["content-type", "application/json"],
    ];
    expect(headerValues(headers, "Content-Type")).toEqual(["text/csv", "application/json"]);
    expect(detectBodyKind(headers, "{}").kind).toBe("csv");
  });
});

describe("download file names", () => {
  it.each([
    ["application/json", "json"],
    ["image/svg+xml", "svg"],
    ["application/vnd.custom+json", "vndcustom"],
    ["application/x-tar", "xtar"],
    ["weird", "bin"],
    ["application/+json", "bin"],
  ])("%s gets the extension %s", (mediaType, extension) => {
    expect(extensionForMediaType(mediaType)).toBe(extension);
  });

  it.each([
    ['a/b\\c:d*e?f"g<h>i|j', "a-b-c-d-e-f-g-h-i-j"],
    ["line\nbreak\u0001", "line-break-"],
    ["..hidden..", "hidden"],
    ["  spaced  ", "spaced"],
    ["...", "response"],
    ["x".repeat(200), "x".repeat(180)],
  ])("safeDownloadName(%j) is %j", (name, safe) => {
    expect(safeDownloadName(name)).toBe(safe);
  });

  it.each([
    {
      header: "attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf",
      url: "https://x.test/a",
      type: "application/pdf",
      name: "résumé.pdf",
    },
    {
      header: "attachment; filename*=UTF-8''bad%E0%A4%A.txt",
      url: "https://x.test/a",
      type: "text/plain",
      name: "bad%E0%A4%A.txt",
    },
    { header: 'attachment; filename="report final.csv"', url: "", type: "text/csv", name: "report final.csv" },
    { header: "attachment; filename= data.bin ; size=3", url: "", type: "text/plain", name: "data.bin" },
    { header: "attachment; filename=../../etc/passwd", url: "", type: "text/plain", name: "-..-etc-passwd.txt" },
    { header: undefined, url: "https://api.test/api/users", type: "application/json", name: "users.json" },
    { header: undefined, url: "https://api.test/files/caf%C3%A9/", type: "image/png", name: "café.png" },
    { header: undefined, url: "https://api.test/", type: "text/html", name: "response.html" },
    { header: undefined, url: "not a url", type: "text/plain", name: "response.txt" },
    { header: 'inline; filename="..."', url: "", type: "application/json", name: "response.json" },
    { header: undefined, url: "https://api.test/archive.tar.gz", type: "application/gzip", name: "archive.tar.gz" },
  ])("proposes $name", ({ header, url, type, name }) => {
    const headers: [string, string][] = header === undefined ? [] : [["Content-Disposition", header]];
    expect(suggestedFileName(headers, url, type)).toBe(name);
  });
});
