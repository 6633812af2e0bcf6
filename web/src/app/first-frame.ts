// Work the first frame does in any case, started while the page waits for the workspaces (the
// native half answers the load's later steps with the page idle in between), so that the frame
// itself has less left to do.

import { settleWithin } from "@/lib/settle-within";

/** The faces the workbench's first frame draws its text with: the interface's and the code font's. */
export const FIRST_FRAME_FONTS = [
  "400 1em 'Space Grotesk'",
  "500 1em 'Space Grotesk'",
  "400 1em 'Google Sans Code'",
  "500 1em 'Google Sans Code'",
  "600 1em 'Google Sans Code'",
];

/**
 * How long the first render waits for the first frame's fonts at most. They travel inside the
 * style sheet, so they decode in a few tens of milliseconds; one that takes longer (or never
 * loads) is drawn with a fallback first, as it would have been without the wait.
 */
export const FIRST_FRAME_FONT_WAIT_MS = 150;

/**
 * Decodes the first frame's fonts and resolves the document's styles with the applied sheets (the
 * boot script has built the class merger's tables before). Called once the style sheets are
 * applied; resolves once the fonts have loaded or failed, or after `waitMs`, and never rejects.
 *
 * The first render waits for the fonts: styles resolved while a face is still loading are resolved
 * with fallback fonts, which the web view looks up among the system's fonts for each size and
 * weight the workbench draws (~60 ms of its first frame here, against ~2 ms with the faces
 * loaded), and the text is laid out again once the faces arrive.
 */
export function prepareFirstFrame(root: Document = document, waitMs = FIRST_FRAME_FONT_WAIT_MS): Promise<void> {
  const fonts = root.fonts;
  // A face that fails to load is drawn with a fallback, as one still loading at the bound is.
  const loads = fonts ? FIRST_FRAME_FONTS.map((font) => fonts.load(font).catch(() => undefined)) : [];
  if (root.body) void getComputedStyle(root.body).color;
  return settleWithin(Promise.all(loads), waitMs);
}
