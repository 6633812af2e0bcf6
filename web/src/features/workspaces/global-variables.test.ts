import { describe, expect, it } from "vitest";
import type { Variable } from "@/model/workspace";
import {
  GLOBAL_SECRET_ELSEWHERE,
  GLOBAL_VARIABLES_DAMAGED,
  GLOBAL_VARIABLES_NOT_STATIC,
  GLOBAL_VARIABLES_NOT_UNIQUE,
  loadGlobalVariables,
  parseGlobalVariables,
  writeGlobalVariables,
} from "./global-variables";
import type { SecretCache } from "./secrets";

const cache: SecretCache = {
  get: () => Promise.resolve(null),
  set: () => Promise.resolve(),
  delete: () => Promise.resolve(),
  exists: () => Promise.resolve(false),
};

const plain = (id: string, name: string) => ({ id, name, enabled: true, sensitive: false, kind: "static", value: "" });

describe("parseGlobalVariables", () => {
  it("reads nothing stored as no variables, and tells each kind of unreadable value by its own sentence", async () => {
    for (const stored of [undefined, null, []]) expect(parseGlobalVariables(stored)).toEqual([]);
    const cases: Array<[unknown, string]> = [
      ["garbage", GLOBAL_VARIABLES_DAMAGED],
      [{}, GLOBAL_VARIABLES_DAMAGED],
      [0, GLOBAL_VARIABLES_DAMAGED],
      [[1], GLOBAL_VARIABLES_DAMAGED],
      [[null], GLOBAL_VARIABLES_DAMAGED],
      [[{}, {}], GLOBAL_VARIABLES_DAMAGED],
      [[{ name: 1 }], GLOBAL_VARIABLES_DAMAGED],
      [[plain("a", "host"), plain("b", " host ")], GLOBAL_VARIABLES_NOT_UNIQUE],
      [[plain("a", "host"), plain("a", "port")], GLOBAL_VARIABLES_NOT_UNIQUE],
      [
        [
          {
            id: "d",
            name: "token",
            enabled: true,
            sensitive: false,
            kind: "dynamic-request",
            documentId: "",
            expression: "$",
          },
        ],
        GLOBAL_VARIABLES_NOT_STATIC,
      ],
      // A reference into a workspace would hand that workspace's secret to every other one.
      [
        [{ ...plain("s", "key"), sensitive: true, value: undefined, secretRef: "yorl/team/auth/main/bearer" }],
        GLOBAL_SECRET_ELSEWHERE,
      ],
    ];
    for (const [stored, sentence] of cases) {
      expect(() => parseGlobalVariables(stored), JSON.stringify(stored)).toThrow(sentence);
    }
  });
});

describe("writeGlobalVariables", () => {
  it("never maps a list the next start could not read, and leaves out variables without a name", async () => {
    const variable = (id: string, name: string) => plain(id, name) as Variable;
    await expect(writeGlobalVariables([variable("a", "host"), variable("b", "host ")], cache)).rejects.toThrow(
      GLOBAL_VARIABLES_NOT_UNIQUE,
    );
    const written = await writeGlobalVariables(
      [variable("a", "host"), variable("b", "  "), variable("c", "port")],
      cache,
    );
    expect(written.map((v) => v.name)).toEqual(["host", "port"]);
    await expect(loadGlobalVariables(parseGlobalVariables(written), cache)).resolves.toHaveLength(2);
  });
});
