// Reading a bearer token that is a JWT, for display only: the header and claims are shown and
// the expiry is read from `exp`, but the signature is never checked, so nothing here may be
// trusted for a decision.
import { atMostLatestDate } from "@/lib/latest-date";

export interface DecodedJwt {
  header: Record<string, unknown>;
  claims: Record<string, unknown>;
  expiresAt?: number;
}

function decodePart(part: string): Record<string, unknown> | null {
  if (!/^[A-Za-z0-9+/_-]*={0,2}$/.test(part)) return null;
  const standard = part.replace(/-/g, "+").replace(/_/g, "/").replace(/=+$/, "");
  if (standard.length % 4 === 1) return null;
  const padded = standard + "=".repeat((4 - (standard.length % 4)) % 4);
  try {
    const bytes = Uint8Array.from(atob(padded), (char) => char.charCodeAt(0));
    const value: unknown = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
    return typeof value === "object" && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

export function decodeJwt(text: string): DecodedJwt | null {
  const parts = text.split(".");
  if (parts.length !== 3) return null;
  const header = decodePart(parts[0]!);
  const claims = header ? decodePart(parts[1]!) : null;
  if (!header || !claims) return null;
  return typeof claims.exp === "number" ? { header, claims, expiresAt: claims.exp * 1000 } : { header, claims };
}

/** How long a token has left, in whole seconds under a minute and whole minutes above. */
export function expiryText(expiresAt: number | undefined, now: number = Date.now()): string {
  if (expiresAt === undefined) return "Expiry not provided";
  if (expiresAt <= now) return "Expired";
  // An `exp` of 1e308 is a number too; past the latest date it reads as that date.
  const seconds = Math.ceil((atMostLatestDate(expiresAt) - now) / 1000);
  if (seconds < 60) return `Expires in ${seconds}s`;
  return `Expires in ${Math.ceil(seconds / 60)}m`;
}
