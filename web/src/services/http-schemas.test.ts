import { HTTP_EVENT_SCHEMA, HTTP_RESPONSE_SCHEMA } from "./http-schemas";

const answer = { status: 200, statusText: "OK", headers: [["a", "b"]], durationMs: 3, bodyBase64: "" };
const traceHeaders = (count: number, name = 256, value = 8192) =>
  Array.from({ length: count }, (_, index) => [`${index}`.padEnd(name, "x"), "v".repeat(value)]);

describe("HTTP_RESPONSE_SCHEMA", () => {
  it.each([
    ["an inline answer without an HTTP version", answer],
    ["5 injected trace headers", { ...answer, injectedTraceHeaders: traceHeaders(5, 20, 55) }],
    [
      "32 injected headers at the largest size templates may give",
      { ...answer, injectedTraceHeaders: traceHeaders(32) },
    ],
    [
      "a stored body",
      { ...answer, bodyBase64: undefined, content: { id: "content-1", byteLength: 0, complete: true, lineCount: 0 } },
    ],
  ])("accepts %s", (_name, value) => {
    expect(HTTP_RESPONSE_SCHEMA.safeParse(value).success).toBe(true);
  });

  it.each([
    ["33 injected trace headers", { ...answer, injectedTraceHeaders: traceHeaders(33, 10, 10) }],
    ["an injected name over 256 characters", { ...answer, injectedTraceHeaders: traceHeaders(1, 257, 1) }],
    ["an injected value over 8,192 characters", { ...answer, injectedTraceHeaders: traceHeaders(1, 1, 8193) }],
    ["a negative duration", { ...answer, durationMs: -1 }],
    ["no body at all", { ...answer, bodyBase64: undefined }],
  ])("refuses %s", (_name, value) => {
    expect(HTTP_RESPONSE_SCHEMA.safeParse(value).success).toBe(false);
  });

  it("drops keys it does not know", () => {
    expect(HTTP_RESPONSE_SCHEMA.parse({ ...answer, extra: 1 })).not.toHaveProperty("extra");
  });
});

describe("HTTP_EVENT_SCHEMA", () => {
  it.each([
    [{ type: "headers" }, true],
    [{ type: "progress", receivedBytes: 10, totalBytes: 20 }, true],
    [{ type: "complete", response: {} }, true],
    [{ type: "progress" }, false],
    [{ type: "headers", totalBytes: -1 }, false],
    [{ type: "other" }, false],
  ])("%j is %s", (event, valid) => {
    expect(HTTP_EVENT_SCHEMA.safeParse(event).success).toBe(valid);
  });
});
