import { isObject } from "./guards";

describe("isObject", () => {
  it.each([
    [{}, true],
    [{ a: 1 }, true],
    [Object.create(null), true],
    [new Date(0), true],
    [[], false],
    [[{}], false],
    [null, false],
    [undefined, false],
    ["{}", false],
    [0, false],
    [() => ({}), false],
  ])("%o is a readable object: %s", (value, expected) => {
    expect(isObject(value)).toBe(expected);
  });
});
