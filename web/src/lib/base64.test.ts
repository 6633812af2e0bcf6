import { base64ByteLength, base64ToBytes, bytesToBase64 } from "./base64";

describe("base64", () => {
  it("round-trips every byte value and texts longer than one conversion slice", () => {
    const every = Uint8Array.from({ length: 256 }, (_, i) => i);
    const long = Uint8Array.from({ length: 8192 * 3 + 5 }, (_, i) => (i * 31) % 256);
    for (const bytes of [new Uint8Array(0), every, long]) {
      const text = bytesToBase64(bytes);
      expect(text).toBe(Buffer.from(bytes).toString("base64"));
      expect(base64ToBytes(text)).toEqual(bytes);
      expect(base64ByteLength(text)).toBe(bytes.length);
    }
  });

  it.each([
    ["", 0],
    ["QQ==", 1],
    ["QUI=", 2],
    ["QUJD", 3],
    ["QUJDRA==", 4],
  ])("%s decodes to %i bytes", (text, length) => {
    expect(base64ByteLength(text)).toBe(length);
    expect(base64ToBytes(text).length).toBe(length);
  });

  it.each(["not base64!", "QQ=Q", "Q"])("refuses %s", (text) => {
    expect(() => base64ToBytes(text)).toThrow();
  });
});
