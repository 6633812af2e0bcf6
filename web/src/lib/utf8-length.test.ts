import { utf8Length } from "./utf8-length";

describe("utf8Length", () => {
  it("counts text as the host does, in UTF-8 bytes", () => {
    expect(["a", "é", "€", "😀", "\ud800x"].map(utf8Length)).toEqual([1, 2, 3, 4, 4]);
  });

  it("agrees with the encoder on every kind of unit, lone surrogates included", () => {
    const texts = [
      "",
      "plain ascii",
      "\u007f\u0080\u07ff\u0800\uffff",
      "a😀b𝄞",
      "\ud800",
      "\udc00",
      "x\udc00\ud800",
      "\ud83d\ud83d\ude00",
      "é".repeat(1000),
    ];
    const encoder = new TextEncoder();
    for (const text of texts) expect(utf8Length(text), JSON.stringify(text)).toBe(encoder.encode(text).length);
  });
});
