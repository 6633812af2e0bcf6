// The class merger's table, worked out while the interface is built instead of in the window.
//
// tailwind-merge learns the kind of a utility (its class group) from a configuration of some
// four hundred kinds, most of them patterns and validators, and builds its lookup tables from
// that on its first call: ~30 ms in the window's interpreter, before the first frame. The style
// sheet holds only the utilities its sources name, so here the whole configuration classifies
// exactly those, and the window's merger is given each kind as the plain list of its utilities,
// with the merger's own conflict rules. A utility the sources do not name has no style either.
import path from "node:path";
import { Scanner } from "@tailwindcss/oxide";
import { getDefaultConfig, mergeConfigs, type Config } from "tailwind-merge";
import { createClassGroupUtils, createParseClassName } from "tailwind-merge/unstable-do-not-import";
import type { Plugin } from "vite";
import { TOKEN_CLASSES } from "./src/lib/class-tokens";

/** What the merger is configured with in the window: every field but the kinds as in the whole configuration. */
export type ClassTable = Config<string, string>;

/** The merger's whole configuration: its defaults with the style sheet's token utilities. */
export function wholeMergerConfig(): ClassTable {
  return mergeConfigs(getDefaultConfig(), TOKEN_CLASSES) as unknown as ClassTable;
}

/** The candidates the style sheet's build finds in the interface's sources, scanned as it scans them. */
export function utilityCandidates(webRoot: string): string[] {
  const sources = ["src/**/*", "index.html"].map((pattern) => ({ base: webRoot, pattern, negated: false }));
  return [...new Set(new Scanner({ sources }).scan())].sort();
}

/**
 * Every name the merger may look up for one class (its base, and its base before a "/modifier"),
 * as the merger's own parser splits it off the class's variants and important mark.
 */
function lookupsOf(candidate: string, parse: ReturnType<typeof createParseClassName>): string[] {
  const { isExternal, baseClassName, maybePostfixModifierPosition } = parse(candidate);
  if (isExternal) return [];
  return maybePostfixModifierPosition
    ? [baseClassName.substring(0, maybePostfixModifierPosition), baseClassName]
    : [baseClassName];
}

/** The window's merger configuration for these candidates: each kind lists the names of it they use. */
export function classTableFor(candidates: readonly string[], whole: ClassTable = wholeMergerConfig()): ClassTable {
  const parse = createParseClassName(whole);
  const { getClassGroupId } = createClassGroupUtils(whole);
  const groups = new Map<string, Set<string>>();
  for (const candidate of candidates) {
    for (const name of lookupsOf(candidate, parse)) {
      // An arbitrary property ("[color:red]") is classified by its text, not by the tables.
      if (name.startsWith("[") && name.endsWith("]")) continue;
      const group = getClassGroupId(name);
      if (!group) continue;
      // The merger looks a negative value ("-mt-1") up without its sign.
      const unsigned = name.startsWith("-") && name.length > 1 ? name.slice(1) : name;
      if (!groups.has(group)) groups.set(group, new Set());
      groups.get(group)!.add(unsigned);
    }
  }
  const used = new Set(groups.keys());
  const only = (table: Record<string, readonly string[] | undefined>) =>
    Object.fromEntries(Object.entries(table).filter(([group]) => used.has(group)));
  return {
    cacheSize: whole.cacheSize,
    prefix: whole.prefix,
    theme: {},
    classGroups: Object.fromEntries(
      [...groups].sort(([a], [b]) => (a < b ? -1 : 1)).map(([g, n]) => [g, [...n].sort()]),
    ),
    conflictingClassGroups: only(whole.conflictingClassGroups),
    conflictingClassGroupModifiers: only(whole.conflictingClassGroupModifiers),
    postfixLookupClassGroups: (whole.postfixLookupClassGroups ?? []).filter((group) => used.has(group)),
    orderSensitiveModifiers: whole.orderSensitiveModifiers,
  } as ClassTable;
}

export const CLASS_TABLE_MODULE = "virtual:class-table";
const RESOLVED = `\0${CLASS_TABLE_MODULE}`;

/**
 * Serves the table as the module "virtual:class-table" to the build, the tests and the
 * development server; the server works it out again when a source changes.
 */
export function classTablePlugin(webRoot: string): Plugin {
  return {
    name: "yorl-class-table",
    resolveId: (id) => (id === CLASS_TABLE_MODULE ? RESOLVED : null),
    load(id) {
      if (id !== RESOLVED) return null;
      return `export default ${JSON.stringify(classTableFor(utilityCandidates(webRoot)))};\n`;
    },
    handleHotUpdate({ file, server, modules }) {
      const scanned =
        file.startsWith(path.join(webRoot, "src") + path.sep) || file === path.join(webRoot, "index.html");
      if (!scanned) return;
      const table = server.moduleGraph.getModuleById(RESOLVED);
      if (!table) return;
      server.moduleGraph.invalidateModule(table);
      return [...modules, table];
    },
  };
}
