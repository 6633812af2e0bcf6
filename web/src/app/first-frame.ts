// Work the first frame does in any case, started while the page waits for the workspaces (the
// native half answers the load's later steps with the page idle in between), so that the frame
// itself has less left to do.
import { mergeClassNames } from "@/lib/class-names";

/** The faces the workbench's first frame draws its text with: the interface's and the code font's. */
export const FIRST_FRAME_FONTS = [
  "400 1em 'Space Grotesk'",
  "500 1em 'Space Grotesk'",
  "400 1em 'Google Sans Code'",
  "500 1em 'Google Sans Code'",
  "600 1em 'Google Sans Code'",
];

/**
 * Decodes the first frame's fonts, builds the class merger's tables (its first call builds them
 * from the whole utility set) and resolves the document's styles with the applied sheets. Called
 * once the style sheets are applied; nothing here waits or can fail the start.
 */
export function prepareFirstFrame(root: Document = document): void {
  for (const font of FIRST_FRAME_FONTS) void root.fonts?.load(font).catch(() => undefined);
  mergeClassNames("p-ui-1", "p-ui-2");
  if (root.body) void getComputedStyle(root.body).color;
}
