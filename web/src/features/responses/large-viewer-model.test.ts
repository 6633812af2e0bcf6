import { describe, expect, it } from "vitest";
import type { LineSegment } from "@/model/response-contracts";
import {
  appendSegments,
  characterIndexOfByte,
  formatSyntaxForMediaType,
  inlineOperationText,
  isTextualMediaType,
  jsonLineTokens,
  literalMatchRanges,
  localLineSegments,
  localSearchMatches,
  nextPageOffset,
  segmentIndexAt,
} from "./large-viewer-model";

const page = (start: number, count: number): LineSegment[] =>
  Array.from({ length: count }, (_, i) => ({
    byteOffset: (start + i) * 10,
    byteLength: 9,
    text: `line ${start + i}`,
    continuesFromPrevious: false,
    continuesToNext: false,
  }));

describe("media types of stored bodies", () => {
  it.each([
    ["application/x-ndjson", true, "ndjson"],
    ["application/jsonl", true, "ndjson"],
    ["application/json", true, "json"],
    ["application/graphql-response+json", true, "json"],
    ["application/graphql", true, "json"],
    ["application/atom+xml", true, "xml"],
    ["text/csv", true, undefined],
    ["application/yaml", true, undefined],
    ["application/javascript", true, undefined],
    ["application/octet-stream", false, undefined],
    ["application/pdf", false, undefined],
  ])("%s: textual %s, syntax %s", (mediaType, textual, syntax) => {
    expect(isTextualMediaType(mediaType)).toBe(textual);
    expect(formatSyntaxForMediaType(mediaType)).toBe(syntax);
  });
});

describe("appending pages", () => {
  it("keeps every row for two appends, then drops the oldest thousand", () => {
    let shown = page(0, 1_000);
    const steps: Array<[number, number]> = [];
    for (let n = 1; n <= 3; n += 1) {
      const next = appendSegments(shown, page(n * 1_000, 1_000));
      shown = next.segments;
      steps.push([shown.length, next.dropped]);
    }
    expect(steps).toEqual([
      [2_000, 0],
      [3_000, 0],
      [3_000, 1_000],
    ]);
    expect(shown[0]!.text).toBe("line 1000");
    expect(shown.at(-1)!.text).toBe("line 3999");
  });

  it.each([
    [0, 500, "preview:500", 10_000, 500],
    [0, 500, undefined, 10_000, 500],
    [9_000, 1_000, undefined, 10_000, undefined],
    [100, 0, "preview:100", 10_000, undefined],
    [100, 50, "other", 10_000, 150],
    [0, 196_608, undefined, 1_000_000, 196_608],
  ])("from %d with %d bytes read and cursor %s the next page starts at %s", (offset, read, cursor, length, next) => {
    expect(nextPageOffset(offset, read, cursor, length)).toBe(next);
  });
});

describe("rows of a result held in the page", () => {
  it("gives UTF-8 offsets and shortens long lines to head and tail", () => {
    const long = "é".repeat(10_000);
    const segments = localLineSegments(`ab\n${long}\nz`);
    expect(segments.map((s) => [s.byteOffset, s.byteLength])).toEqual([
      [0, 2],
      [3, 20_000],
      [20_004, 1],
    ]);
    expect(segments[1]!.text).toBe("é".repeat(96));
    expect(segments[1]!.suffix).toBe("é".repeat(32));
    expect(segments[1]!.hiddenBytes).toBe(20_000 - 256);
    expect(segments[0]!.hiddenBytes).toBeUndefined();
  });

  it("finds the row of a byte and the character of a byte", () => {
    const segments = localLineSegments("first\nsecond\n\nlast");
    expect(segmentIndexAt(segments, 0)).toBe(0);
    expect(segmentIndexAt(segments, 7)).toBe(1);
    expect(segmentIndexAt(segments, 13)).toBe(2);
    expect(segmentIndexAt(segments, 999)).toBe(-1);
    expect(characterIndexOfByte("aé😀b", 3)).toBe(2);
    expect(characterIndexOfByte("aé😀b", 7)).toBe(4);
    expect(characterIndexOfByte("ab", 50)).toBe(2);
  });

  it("turns window and value results into text, and leaves stored results alone", () => {
    expect(
      inlineOperationText({ kind: "window", window: { offset: 0, bytesRead: 2, content: "{}", complete: true } }),
    ).toBe("{}");
    expect(inlineOperationText({ kind: "value", value: { a: [1] } })).toBe('{\n  "a": [\n    1\n  ]\n}');
    expect(inlineOperationText({ kind: "value", value: null })).toBe("null");
    expect(
      inlineOperationText({ kind: "content", reference: { id: "content-1", byteLength: 1, complete: true } }),
    ).toBeUndefined();
  });
});

describe("marks in rows", () => {
  it("finds occurrences without case and without overlap", () => {
    expect(literalMatchRanges("aAaa needle NEEDLE", "aa")).toEqual([
      { from: 0, to: 2 },
      { from: 2, to: 4 },
    ]);
    expect(literalMatchRanges("Needle and NEEDLE", "needle")).toEqual([
      { from: 0, to: 6 },
      { from: 11, to: 17 },
    ]);
    expect(literalMatchRanges("text", "")).toEqual([]);
  });

  it("colours keys, values and punctuation of a formatted JSON line", () => {
    expect(jsonLineTokens('  "id": 5,')).toEqual([
      { kind: "plain", text: "  " },
      { kind: "property", text: '"id"' },
      { kind: "punctuation", text: ":" },
      { kind: "plain", text: " " },
      { kind: "number", text: "5" },
      { kind: "punctuation", text: "," },
    ]);
    expect(jsonLineTokens('"a": [true, null, "x\\"y"]').map((t) => t.kind)).toEqual([
      "property",
      "punctuation",
      "plain",
      "punctuation",
      "boolean",
      "punctuation",
      "plain",
      "null",
      "punctuation",
      "plain",
      "string",
      "punctuation",
    ]);
  });
});

describe("localSearchMatches", () => {
  it("gives UTF-8 byte offsets that the rows of the same text hold, up to the limit", () => {
    const text = '{\n  "café": "Beta",\n  "b": "beta"\n}';
    const hits = localSearchMatches(text, "BETA", 10);
    expect(hits.map((hit) => [hit.byteOffset, hit.byteLength, hit.snippet])).toEqual([
      [14, 4, "Beta"],
      [29, 4, "beta"],
    ]);
    const rows = localLineSegments(text);
    expect(hits.map((hit) => segmentIndexAt(rows, hit.byteOffset))).toEqual([1, 2]);
    expect(localSearchMatches(text, "beta", 1)).toHaveLength(1);
    expect(localSearchMatches(text, "", 10)).toEqual([]);
  });
});
