import { clsx, type ClassValue } from "clsx";
import { createTailwindMerge } from "tailwind-merge";
import CLASS_TABLE from "virtual:class-table";

// The merger knows the utilities the style sheet's sources name, each by its kind, from a table
// the build works out with its whole configuration (web/class-table.ts): building its lookup
// from that list takes a fraction of the time the configuration's patterns take, and it sits
// before the window's first frame.
const mergeTokenClasses = createTailwindMerge(() => CLASS_TABLE);

/** Joins class values (strings, arrays, objects of flags) and lets a later utility win. */
export function mergeClassNames(...values: ClassValue[]): string {
  return mergeTokenClasses(clsx(values));
}
