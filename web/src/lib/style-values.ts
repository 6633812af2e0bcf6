// Values of the style sheet that scripts need as numbers: the root font size, CSS times in
// milliseconds and lengths in pixels, read from the document root's custom properties.

/** The root element's font size in pixels; 16 when it cannot be read. */
export function rootFontSize(): number {
  const size = Number.parseFloat(getComputedStyle(document.documentElement).fontSize);
  return Number.isFinite(size) && size > 0 ? size : 16;
}

function rootProperty(name: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

/** A CSS time ("0.2s", "200ms") in milliseconds; `fallback` when it is not one. */
export function parseCssTime(text: string, fallback: number): number {
  const match = /^(-?\d*\.?\d+)(ms|s)$/i.exec(text.trim());
  if (!match) return fallback;
  const value = Number(match[1]);
  return match[2]?.toLowerCase() === "s" ? value * 1000 : value;
}

/** A CSS length in rem, em or px, in pixels at the given root font size; `fallback` otherwise. */
export function parseCssLength(text: string, rootPx: number, fallback: number): number {
  const match = /^(-?\d*\.?\d+)(rem|em|px)$/i.exec(text.trim());
  if (!match) return fallback;
  const value = Number(match[1]);
  return match[2]?.toLowerCase() === "px" ? value : value * rootPx;
}

export function cssTimeMs(name: string, fallback: number): number {
  return parseCssTime(rootProperty(name), fallback);
}

export function cssLengthPx(name: string, fallback: number): number {
  return parseCssLength(rootProperty(name), rootFontSize(), fallback);
}
