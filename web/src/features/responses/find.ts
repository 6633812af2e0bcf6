// Find over the text of a panel that does not search itself (headers, timeline): every
// occurrence is registered as a named highlight, so the panel's DOM is never changed.

export const FIND_HIGHLIGHT = "yorl-response-find";
export const FIND_HIGHLIGHT_ACTIVE = "yorl-response-find-active";
export const FIND_BAR_ATTRIBUTE = "data-response-find-bar";

interface HighlightRegistry {
  set(name: string, highlight: unknown): void;
  delete(name: string): void;
}

function registry(): { highlights: HighlightRegistry; Highlight: new (...ranges: Range[]) => unknown } | undefined {
  const css = (globalThis as { CSS?: { highlights?: HighlightRegistry } }).CSS;
  const Highlight = (globalThis as { Highlight?: new (...ranges: Range[]) => unknown }).Highlight;
  return css?.highlights && Highlight ? { highlights: css.highlights, Highlight } : undefined;
}

export function clearFindHighlights(): void {
  const named = registry();
  named?.highlights.delete(FIND_HIGHLIGHT);
  named?.highlights.delete(FIND_HIGHLIGHT_ACTIVE);
}

/** Highlights `text` in the panel and scrolls the selected occurrence to the middle. */
export function highlightFindMatches(
  panel: HTMLElement,
  text: string,
  index: number,
): { count: number; index: number } {
  const ranges: Range[] = [];
  if (text !== "") {
    const needle = text.toLocaleLowerCase();
    const walker = panel.ownerDocument.createTreeWalker(panel, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const value = node.nodeValue ?? "";
      if (value === "" || node.parentElement?.closest(`[${FIND_BAR_ATTRIBUTE}]`)) continue;
      const haystack = value.toLocaleLowerCase();
      if (haystack.length !== value.length) continue;
      for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) {
        const range = panel.ownerDocument.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + needle.length);
        ranges.push(range);
      }
    }
  }
  const named = registry();
  if (ranges.length === 0) {
    clearFindHighlights();
    return { count: 0, index: 0 };
  }
  const selected = ((index % ranges.length) + ranges.length) % ranges.length;
  const active = ranges[selected]!;
  named?.highlights.set(FIND_HIGHLIGHT, new named.Highlight(...ranges));
  named?.highlights.set(FIND_HIGHLIGHT_ACTIVE, new named.Highlight(active));
  const container = active.startContainer.parentElement;
  const line = container?.closest(".cm-line, [data-find-result]") ?? container;
  line?.scrollIntoView?.({ block: "center" });
  return { count: ranges.length, index: selected };
}
