import { describe, expect, it } from "vitest";
import { utf8Prefix } from "./utf8-prefix";

describe("utf8Prefix", () => {
  it.each([
    { case: "text that fits stays whole", text: "abc", max: 3, quoted: "abc" },
    { case: "ASCII is cut at the limit", text: "abcdef", max: 4, quoted: "abcd…" },
    { case: "a two-byte character across the limit is left out", text: "aéé", max: 4, quoted: "aé…" },
    { case: "a four-byte character is never split", text: "a😀b", max: 4, quoted: "a…" },
    { case: "a character that ends at the limit is kept", text: "a😀b", max: 5, quoted: "a😀…" },
  ])("$case", ({ text, max, quoted }) => {
    expect(utf8Prefix(text, max)).toBe(quoted);
  });
});
