import { describe, expect, it } from "vitest";
import { readGlobalVariables } from "./global-variables";
import type { SecretCache } from "./secrets";

const cache: SecretCache = {
  get: () => Promise.resolve(null),
  set: () => Promise.resolve(),
  delete: () => Promise.resolve(),
  exists: () => Promise.resolve(false),
};

describe("readGlobalVariables", () => {
  it("reads nothing stored as no variables, and refuses whatever else is not a list of variables", async () => {
    for (const stored of [undefined, null, []]) await expect(readGlobalVariables(stored, cache)).resolves.toEqual([]);
    for (const stored of [{}, "", 0, [{ name: 1 }], [null]]) {
      await expect(readGlobalVariables(stored, cache)).rejects.toThrow(
        "Global variable names and identifiers must be unique.",
      );
    }
  });
});
