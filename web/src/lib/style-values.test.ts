import { describe, expect, it } from "vitest";
import { parseCssLength, parseCssTime } from "./style-values";

describe("style values for scripts", () => {
  it.each([
    ["0.2s", 200],
    ["350ms", 350],
    [" .35s ", 350],
    ["fast", 99],
    ["", 99],
  ])("the time %j is %d ms", (text, expected) => {
    expect(parseCssTime(text, 99)).toBe(expected);
  });

  it.each([
    ["0.25rem", 16, 4],
    ["0.25rem", 20, 5],
    ["6px", 16, 6],
    ["1em", 10, 10],
    ["calc(1rem)", 16, -1],
  ])("the length %j at a root size of %d px is %d px", (text, root, expected) => {
    expect(parseCssLength(text, root, -1)).toBe(expected);
  });
});
