import { describe, expect, it } from "vitest";
import {
  CONTENT_INFO_SCHEMA,
  CONTENT_OPERATION_RESULT_SCHEMA,
  CONTENT_WINDOW_SCHEMA,
  LINE_PAGE_SCHEMA,
  RESPONSE_CONTENT_REF_SCHEMA,
  SEARCH_PAGE_SCHEMA,
} from "@/model/response-contracts";

const ref = { id: "content-0123456789abcdef0123456789abcdef", byteLength: 10, complete: true };

describe("response content schemas", () => {
  it("accept the native answers and drop unknown keys", () => {
    expect(RESPONSE_CONTENT_REF_SCHEMA.parse({ ...ref, extra: 1 })).toEqual(ref);
    expect(
      LINE_PAGE_SCHEMA.parse({
        offset: 0,
        bytesRead: 2,
        segments: [
          {
            byteOffset: 0,
            byteLength: 2,
            lineStartOffset: 0,
            text: "a",
            continuesFromPrevious: false,
            continuesToNext: false,
          },
        ],
        complete: true,
      }).segments[0]?.text,
    ).toBe("a");
    expect(SEARCH_PAGE_SCHEMA.parse({ matches: [{ byteOffset: 3, snippet: "x" }] }).matches).toHaveLength(1);
    expect(CONTENT_INFO_SCHEMA.parse({ size: 0, lineCount: 0, maxLineBytes: 0 }).size).toBe(0);
    expect(CONTENT_OPERATION_RESULT_SCHEMA.parse({ kind: "value", value: null })).toEqual({
      kind: "value",
      value: null,
    });
    expect(CONTENT_OPERATION_RESULT_SCHEMA.parse({ kind: "content", reference: ref }).kind).toBe("content");
  });

  it.each([
    ["a null optional", RESPONSE_CONTENT_REF_SCHEMA, { ...ref, mediaType: null }],
    ["an empty id", RESPONSE_CONTENT_REF_SCHEMA, { ...ref, id: "" }],
    ["a negative offset", CONTENT_WINDOW_SCHEMA, { offset: -1, bytesRead: 0, content: "", complete: true }],
    ["a fractional count", CONTENT_WINDOW_SCHEMA, { offset: 1.5, bytesRead: 0, content: "", complete: true }],
    ["an unknown kind", CONTENT_OPERATION_RESULT_SCHEMA, { kind: "other", value: 1 }],
    ["a window without its record", CONTENT_OPERATION_RESULT_SCHEMA, { kind: "window" }],
    [
      "a null next cursor",
      LINE_PAGE_SCHEMA,
      { offset: 0, bytesRead: 0, segments: [], nextCursor: null, complete: true },
    ],
  ])("refuse %s", (_name, schema, value) => {
    expect(schema.safeParse(value).success).toBe(false);
  });
});
