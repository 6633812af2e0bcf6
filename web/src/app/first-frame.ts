// Work the first frame does in any case, started while the page waits for the workspaces (the
// native half answers the load's later steps with the page idle in between), so that the frame
// itself has less left to do.

/** The faces the workbench's first frame draws its text with: the interface's and the code font's. */
export const FIRST_FRAME_FONTS = [
  "400 1em 'Space Grotesk'",
  "500 1em 'Space Grotesk'",
  "400 1em 'Google Sans Code'",
  "500 1em 'Google Sans Code'",
  "600 1em 'Google Sans Code'",
];

/**
 * Decodes the first frame's fonts and resolves the document's styles with the applied sheets (the
 * boot script has built the class merger's tables before). Called once the style sheets are
 * applied; nothing here waits or can fail the start.
 */
export function prepareFirstFrame(root: Document = document): void {
  for (const font of FIRST_FRAME_FONTS) void root.fonts?.load(font).catch(() => undefined);
  if (root.body) void getComputedStyle(root.body).color;
}
