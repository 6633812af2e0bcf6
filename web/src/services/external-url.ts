const EXTERNAL_URL_MESSAGE = "The provider browser URL must use HTTP or HTTPS without embedded credentials.";

/** The normalised absolute URL of a link the user may open in the system browser. */
export function validateExternalUrl(url: string): string {
  // Text that is no URL at all gets the same sentence, not the parser's bare TypeError.
  let parsed: URL | null;
  try {
    parsed = new URL(url);
  } catch {
    parsed = null;
  }
  if (
    parsed === null ||
    (parsed.protocol !== "http:" && parsed.protocol !== "https:") ||
    parsed.username !== "" ||
    parsed.password !== ""
  ) {
    throw new Error(EXTERNAL_URL_MESSAGE);
  }
  return parsed.href;
}
