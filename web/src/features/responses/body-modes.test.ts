import { beforeAll, describe, expect, it } from "vitest";
import { loadXmlLibrary } from "@/engine";
import { bytesToBase64 } from "@/lib/base64";
import { detectBodyKind } from "./body-kind";
import { renderBodyMode, shortenLargeJsonStrings } from "./body-modes";
import { hexDump } from "./hex-dump";

// Pretty XML is written by the XML library, which the interface fetches on first use.
beforeAll(async () => {
  await loadXmlLibrary();
});

const base64 = (bytes: number[]) => bytesToBase64(Uint8Array.from(bytes));

describe("hexDump", () => {
  it("writes offset, padded hex and printable characters", () => {
    expect(hexDump(base64([0x41, 0x00, 0xff]))).toBe(`00000000  ${"41 00 ff".padEnd(47)}  |A..|`);
  });

  it("breaks lines every sixteen bytes and counts offsets in hex", () => {
    const bytes = Array.from({ length: 33 }, (_, i) => 0x20 + i);
    const lines = hexDump(base64(bytes)).split("\n");
    expect(lines).toHaveLength(3);
    expect(lines[0]).toBe("00000000  20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f  | !\"#$%&'()*+,-./|");
    expect(lines[1]!.startsWith("00000010  30 31")).toBe(true);
    expect(lines[2]).toBe(`00000020  40${" ".repeat(45)}  |@|`);
    // 0x7e is the last printable byte, 0x7f is not.
    expect(hexDump(base64([0x7e, 0x7f, 0x1f]))).toContain("|~..|");
  });

  it("gives an empty text for an empty body", () => {
    expect(hexDump("")).toBe("");
  });
});

describe("renderBodyMode", () => {
  const json = { text: '{"a":[1,2]}', bodyBase64: btoa('{"a":[1,2]}') };
  const jsonKind = detectBodyKind([["content-type", "application/json"]], json.text);

  it.each([
    ["pretty", undefined, '{\n  "a": [\n    1,\n    2\n  ]\n}'],
    ["prettify", undefined, '{\n  "a": [\n    1,\n    2\n  ]\n}'],
    ["raw", undefined, '{"a":[1,2]}'],
    ["base64", undefined, btoa('{"a":[1,2]}')],
    ["pretty", { value: [1, 2] }, "[\n  1,\n  2\n]"],
    ["raw", { value: [1, 2] }, "[1,2]"],
  ] as const)("mode %s with query %j", (mode, query, expected) => {
    expect(renderBodyMode(json, jsonKind, mode, query)).toBe(expected);
  });

  it("pretty-prints XML and leaves other kinds as they are", () => {
    const xml = { text: "<a><b>1</b></a>", bodyBase64: btoa("<a><b>1</b></a>") };
    const kind = detectBodyKind([["content-type", "application/xml"]], xml.text);
    expect(renderBodyMode(xml, kind, "pretty")).toBe("<a>\n  <b>1</b>\n</a>");
    const text = { text: "a  b", bodyBase64: btoa("a  b") };
    expect(renderBodyMode(text, detectBodyKind([], text.text), "pretty")).toBe("a  b");
    expect(renderBodyMode(text, detectBodyKind([], text.text), "hex")).toBe(hexDump(text.bodyBase64));
  });
});

describe("shortenLargeJsonStrings", () => {
  it("keeps the head and tail of a long string and counts it", () => {
    const long = "a".repeat(96) + "m".repeat(20_000 - 192) + "z".repeat(96);
    const { text, hiddenValues } = shortenLargeJsonStrings({ long, short: "s" });
    expect(hiddenValues).toBe(1);
    expect(JSON.parse(text)).toEqual({
      long: `${"a".repeat(96)}… [19808 bytes hidden] …${"z".repeat(96)}`,
      short: "s",
    });
  });

  it("measures strings in UTF-8 bytes and walks arrays and nested objects", () => {
    // 9,000 two-byte characters are 18,000 bytes, above the default limit.
    const wide = "é".repeat(9_000);
    const { hiddenValues, text } = shortenLargeJsonStrings([{ deep: [wide, "x".repeat(16_384)] }]);
    expect(hiddenValues).toBe(1);
    expect(text).toContain(`[${18_000 - 192} bytes hidden]`);
  });
});
