// The page's style sheets arrive without blocking its first frame (the build marks them, see
// vite.config.ts); the interface applies them before it first renders.

/** The attribute the build gives each style sheet that it loads for the "print" medium only. */
export const DEFERRED_STYLE_SHEET = "data-yorl-deferred-style-sheet";

/**
 * Applies every deferred style sheet of the document once it has loaded. Resolves when all are
 * applied; one that fails to load is applied all the same, so the interface still renders.
 */
export function applyStyleSheets(root: Document = document): Promise<void> {
  const links = [...root.querySelectorAll<HTMLLinkElement>(`link[${DEFERRED_STYLE_SHEET}]`)];
  return Promise.all(
    links.map(
      (link) =>
        new Promise<void>((resolve) => {
          const apply = () => {
            link.media = "all";
            link.removeAttribute(DEFERRED_STYLE_SHEET);
            resolve();
          };
          if (link.sheet) {
            apply();
            return;
          }
          link.addEventListener("load", apply, { once: true });
          link.addEventListener("error", apply, { once: true });
        }),
    ),
  ).then(() => undefined);
}
