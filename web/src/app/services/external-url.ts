const EXTERNAL_URL_MESSAGE = "The provider browser URL must use HTTP or HTTPS without embedded credentials.";

/** The normalised absolute URL of a link the user may open in the system browser. */
export function validateExternalUrl(url: string): string {
  const parsed = new URL(url);
  if (
    (parsed.protocol !== "http:" && parsed.protocol !== "https:") ||
    parsed.username !== "" ||
    parsed.password !== ""
  ) {
    throw new Error(EXTERNAL_URL_MESSAGE);
  }
  return parsed.href;
}
