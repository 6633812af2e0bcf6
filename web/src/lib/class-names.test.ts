import path from "node:path";
import { fileURLToPath } from "node:url";
import { createTailwindMerge } from "tailwind-merge";
import { describe, expect, it } from "vitest";
import { classTableFor, utilityCandidates, wholeMergerConfig } from "../../class-table";
import { mergeClassNames } from "./class-names";

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const CONFIG = wholeMergerConfig();
const wholeMerger = createTailwindMerge(() => CONFIG);
const repeats = (merger: (...names: string[]) => string, name: string) => merger(`${name} ${name}`) !== name;
/** Knows no kind: what it still merges (arbitrary properties, "[color:red]") it merges whatever the kinds. */
const noGroupMerger = createTailwindMerge(() => ({
  ...CONFIG,
  classGroups: {},
  conflictingClassGroups: {},
  conflictingClassGroupModifiers: {},
}));

/** The utilities the style sheet's sources name that the whole merger knows by their kind. */
function utilitiesInSources(): string[] {
  return utilityCandidates(WEB).filter((name) => !repeats(wholeMerger, name) && repeats(noGroupMerger, name));
}

describe("the class merger", () => {
  it("merges every pair of the sources' utilities as the merger of every kind does", () => {
    const utilities = utilitiesInSources();
    expect(utilities.length).toBeGreaterThan(300);
    const differing: string[] = [];
    for (const first of utilities) {
      for (const later of utilities) {
        const whole = wholeMerger(first, later);
        if (mergeClassNames(first, later) !== whole) differing.push(`${first} ${later} -> ${whole}`);
      }
    }
    expect(differing).toEqual([]);
  });

  it("classifies variants, the important mark, negative values and modifiers as the whole merger does", () => {
    // Written in pieces so that the sources' scan does not find these names.
    const [p, mt, text] = ["p-", "mt-", "text-"];
    const cases = [
      [`hover:${p}ui-1`, `hover:${p}ui-2`, `${p}ui-3`],
      [`${p}ui-1!`, `${p}ui-2`],
      [`-${mt}ui-1`, `${mt}ui-2`],
      [`${text}ui-md/6`, "leading-none", `${text}content-primary`],
      [`focus:hover:${p}ui-1`, `hover:focus:${p}ui-2`],
      ["[color:red]", "[color:blue]", "keeps-unknown"],
    ];
    const table = createTailwindMerge(() => classTableFor(cases.flat()));
    for (const names of cases) expect(table(...names), names.join(" ")).toBe(wholeMerger(...names));
    // A utility the table was not made from is one it does not know.
    expect(table(`${p}ui-4 ${p}ui-5`)).toBe(`${p}ui-4 ${p}ui-5`);
  });
});
