export const REQUEST_BODY_CHUNK_BYTES = 262_144;
export const FALLBACK_MEDIA_TYPE = "application/octet-stream";

const EXTENSION = /\.([A-Za-z0-9]{1,12})$/;

/** The extension of a file name without its point, or null when it has none we keep. */
export function fileExtensionOf(name: string): string | null {
  return EXTENSION.exec(name)?.[1] ?? null;
}
