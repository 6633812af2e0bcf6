import path from "node:path";
import { fileURLToPath } from "node:url";
import { Scanner } from "@tailwindcss/oxide";
import { createTailwindMerge, getDefaultConfig, mergeConfigs } from "tailwind-merge";
import { describe, expect, it } from "vitest";
import { CLASS_GROUPS_IN_USE, mergeClassNames, TOKEN_CLASSES } from "./class-names";

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const CONFIG = mergeConfigs(getDefaultConfig(), TOKEN_CLASSES);
const wholeMerger = createTailwindMerge(() => CONFIG);
const repeats = (merger: (...names: string[]) => string, name: string) => merger(`${name} ${name}`) !== name;
/** Knows no kind: what it still merges (arbitrary properties, "[color:red]") it merges whatever the kinds. */
const noGroupMerger = createTailwindMerge(() => ({
  ...CONFIG,
  classGroups: {},
  conflictingClassGroups: {},
  conflictingClassGroupModifiers: {},
}));

/**
 * The utilities the style sheet's sources name, found the way the style sheet's build finds
 * them, that the merger knows by their kind: a class it knows is one whose repeat it drops.
 */
function utilitiesInSources(): string[] {
  const sources = ["src/**/*", "index.html"].map((pattern) => ({ base: WEB, pattern, negated: false }));
  const candidates = new Scanner({ sources }).scan();
  return [...new Set(candidates)].filter((name) => !repeats(wholeMerger, name) && repeats(noGroupMerger, name));
}

function groupsOf(utilities: string[]): string[] {
  return Object.entries(CONFIG.classGroups).flatMap(([group, definitions]) => {
    const alone = createTailwindMerge(() => ({
      ...CONFIG,
      classGroups: { [group]: definitions },
      conflictingClassGroups: {},
      conflictingClassGroupModifiers: {},
    }));
    return utilities.some((name) => !repeats(alone, name)) ? [group] : [];
  });
}

describe("the class merger", () => {
  const utilities = utilitiesInSources();

  it("builds its tables for exactly the kinds of utility the sources use", () => {
    const used = groupsOf(utilities);
    const listed: string[] = [...CLASS_GROUPS_IN_USE];
    expect({
      missing: used.filter((group) => !listed.includes(group)),
      unused: listed.filter((group) => !used.includes(group)),
    }).toEqual({ missing: [], unused: [] });
  });

  it("merges every pair of the sources' utilities as the merger of every kind does", () => {
    const differing: string[] = [];
    for (const first of utilities) {
      for (const later of utilities) {
        const whole = wholeMerger(first, later);
        if (mergeClassNames(first, later) !== whole) differing.push(`${first} ${later} -> ${whole}`);
      }
    }
    expect(differing).toEqual([]);
  });
});
