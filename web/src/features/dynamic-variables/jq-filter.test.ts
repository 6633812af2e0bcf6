// @vitest-environment node
import { execFileSync } from "node:child_process";
import { evaluateSimpleQuery } from "@/engine/query/simple-query";
import { jqFilterFor } from "./jq-filter";

/** Runs the filter with the real jq over the document and answers its compact output. */
function runJq(filter: string, document: unknown): unknown {
  const output = execFileSync("jq", ["-c", filter], { input: JSON.stringify(document), encoding: "utf8" });
  return JSON.parse(output);
}

const DOCUMENT = {
  data: [{ id: 7, "odd key": "x" }, { id: 8 }],
  items: ["a", "b", "c"],
  name: "na😀me",
  nested: { deep: { id: 9 } },
};

describe("jq filter of a dynamic variable", () => {
  it.each([
    { expression: "$.data[0].id", language: "jsonpath" as const, filter: ".data[0].id" },
    { expression: '$.data[0]["odd key"]', language: "jsonpath" as const, filter: '.data[0]["odd key"]' },
    { expression: "", language: "jq" as const, filter: "." },
    { expression: "$", language: "jsonpath" as const, filter: "." },
    { expression: ".items | length", language: "jq" as const },
    { expression: ".name | length", language: "jq" as const },
    { expression: ".nested | keys", language: "jq" as const },
    { expression: "$..id", language: "jsonpath" as const },
    { expression: "$.data[*].id", language: "jsonpath" as const },
    { expression: "$.nested..id", language: "jsonpath" as const },
  ])("$expression ($language) selects what the page selects", ({ expression, language, filter }) => {
    const program = jqFilterFor(expression, language);
    if (filter !== undefined) expect(program).toBe(filter);
    expect(runJq(program, DOCUMENT)).toEqual(evaluateSimpleQuery(DOCUMENT, expression, language));
  });

  it("counts a string in UTF-16 code units and stops with the page's messages", () => {
    expect(runJq(jqFilterFor(".name | length", "jq"), DOCUMENT)).toBe("na😀me".length);
    const fails = (expression: string, language: "jq" | "jsonpath", message: string) =>
      expect(() =>
        execFileSync("jq", ["-c", jqFilterFor(expression, language)], {
          input: JSON.stringify(DOCUMENT),
          encoding: "utf8",
          stdio: ["pipe", "pipe", "pipe"],
        }),
      ).toThrow(message);
    fails("$..missing", "jsonpath", "The query did not match any response value.");
    fails(".data[0].id | length", "jq", "length requires a string, array, or object.");
    fails(".name | keys", "jq", "keys requires an array or object.");
  });
});
