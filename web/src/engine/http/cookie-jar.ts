// The workspace's cookie jar on the cookie library, fetched apart from the start script (see
// workspace-cookie-jar.ts). Cookie rules (parsing, domain and path matching, expiry, public
// suffixes, name prefixes, Secure and same-site levels) are the library's; this wraps it with the
// switches a user keeps per cookie, the saved form of a cookie and change announcements.
import { Cookie, CookieJar, MemoryCookieStore } from "tough-cookie";
import { isHttpToken } from "@/lib/http-token";
import { atMostLatestDate } from "@/lib/latest-date";
import { parseJson } from "@/lib/json";
import { COOKIE_ENTRY_SCHEMA, type CookieEntry, type CookieSameSite, type SameSiteContext } from "./cookie-entry";

export type { CookieEntry, CookieSameSite, SameSiteContext } from "./cookie-entry";

type StoredCookie = { cookie: Cookie; url: string };

export function cookieId(cookie: Cookie): string {
  return JSON.stringify([cookie.domain ?? "", cookie.path ?? "/", cookie.key]);
}

function parseCookieId(id: string): [string, string, string] | null {
  // Anything else is not an id this jar made.
  const parts = parseJson(id)?.value;
  if (Array.isArray(parts) && parts.length === 3 && parts.every((part) => typeof part === "string")) {
    return parts as [string, string, string];
  }
  return null;
}

function withoutLeadingDot(domain: string): string {
  return domain.startsWith(".") ? domain.slice(1) : domain;
}

function storedCookieOf(entry: Omit<CookieEntry, "id">): StoredCookie {
  const domain = withoutLeadingDot(entry.domain);
  const cookie = new Cookie({
    key: entry.name,
    value: entry.value,
    // Without a domain the library makes the cookie host-only.
    domain: entry.hostOnly ? null : domain,
    path: entry.path,
    secure: entry.secure,
    httpOnly: entry.httpOnly,
    sameSite: entry.sameSite === "" ? undefined : entry.sameSite,
    expires: entry.expires === undefined ? "Infinity" : new Date(entry.expires),
  });
  return { cookie, url: `${entry.secure ? "https" : "http"}://${domain}${entry.path}` };
}

function sameSiteOf(cookie: Cookie): CookieSameSite {
  const value = cookie.sameSite?.toLowerCase();
  return value === "lax" || value === "strict" || value === "none" ? value : "";
}

// Control characters are exactly what this refuses.
// eslint-disable-next-line no-control-regex
const COOKIE_VALUE_REFUSED = /[\u0000-\u0020\u007f;,]/;
const HOST_REFUSED = /[\s/:?#@]/;

export class CookieLibraryJar {
  private readonly store = new MemoryCookieStore();
  private readonly jar = new CookieJar(this.store, {
    prefixSecurity: "strict",
    rejectPublicSuffixes: true,
    // Secure cookies go only to https, localhost included; one that arrives over http is kept.
    allowSecureOnLocal: false,
    enforceSecureOriginOnStorage: false,
  });
  private readonly disabled = new Set<string>();
  private readonly listeners = new Set<() => void>();
  private version = 0;

  constructor(entries: readonly unknown[] = []) {
    for (const value of entries) {
      const entry = COOKIE_ENTRY_SCHEMA.safeParse(value);
      if (!entry.success) continue;
      try {
        const stored = this.set(storedCookieOf(entry.data));
        if (stored && !entry.data.enabled) this.disabled.add(cookieId(stored));
      } catch {
        // A saved cookie the library now refuses is dropped, as the browser would.
      }
    }
  }

  subscribe = (callback: () => void): (() => void) => {
    this.listeners.add(callback);
    return () => this.listeners.delete(callback);
  };

  getVersion = (): number => this.version;

  /**
   * Stores the Set-Cookie headers of one answer. Only an answer that stored, replaced or expired
   * a cookie is announced: the jar's views list it again and the workspace saves it on each one.
   */
  receive(url: string, headers: ReadonlyArray<readonly [string, string]>): void {
    let changed = false;
    for (const [name, value] of headers) {
      if (name.toLowerCase() !== "set-cookie") continue;
      const cookie = Cookie.parse(value);
      if (!cookie || (sameSiteOf(cookie) === "none" && !cookie.secure)) continue;
      try {
        // A cookie the policy refuses (foreign or public-suffix domain, broken name prefix) is
        // not stored, and the library answers with nothing.
        if (this.jar.setCookieSync(cookie, url, { ignoreError: true })) changed = true;
      } catch {
        // Refused by the cookie policy all the same.
      }
    }
    if (changed) this.announce();
  }

  /** The Cookie header for a request to the URL; "" when no cookie applies. */
  header(url: string, sameSiteContext: SameSiteContext = "strict"): string {
    let cookies: Cookie[];
    try {
      cookies = this.jar.getCookiesSync(url, { http: true, sameSiteContext });
    } catch {
      return "";
    }
    return cookies
      .filter((cookie) => !this.disabled.has(cookieId(cookie)))
      .filter((cookie) => sameSiteContext !== "none" || sameSiteOf(cookie) === "none")
      .map((cookie) => cookie.cookieString())
      .join("; ");
  }

  /** Every unexpired cookie, in the library's order. */
  list(): CookieEntry[] {
    const now = Date.now();
    const entries: CookieEntry[] = [];
    for (const serialized of this.jar.serializeSync()?.cookies ?? []) {
      const cookie = Cookie.fromJSON(serialized);
      if (!cookie) continue;
      const expiry = cookie.expiryTime();
      if (expiry !== undefined && expiry <= now) continue;
      const id = cookieId(cookie);
      entries.push({
        id,
        name: cookie.key,
        value: cookie.value,
        domain: cookie.domain ?? "",
        path: cookie.path ?? "/",
        secure: cookie.secure,
        httpOnly: cookie.httpOnly,
        hostOnly: cookie.hostOnly ?? false,
        sameSite: sameSiteOf(cookie),
        // A Max-Age the size of 10^14 seconds is past any date the entry can write; it is kept
        // as the latest one instead of failing the whole list.
        ...(expiry !== undefined && Number.isFinite(expiry)
          ? { expires: new Date(atMostLatestDate(expiry)).toISOString() }
          : {}),
        enabled: !this.disabled.has(id),
      });
    }
    return entries;
  }

  toggle(id: string): void {
    if (!this.disabled.delete(id)) this.disabled.add(id);
    this.announce();
  }

  async remove(id: string): Promise<void> {
    const parts = parseCookieId(id);
    if (parts) await this.store.removeCookie(...parts);
    this.disabled.delete(id);
    this.announce();
  }

  /** Creates or replaces a cookie from an edited entry; throws with the reason it is refused. */
  async save(entry: Omit<CookieEntry, "id">, previousId?: string): Promise<void> {
    if (!isHttpToken(entry.name) || COOKIE_VALUE_REFUSED.test(entry.value)) {
      throw new Error("Enter a valid cookie name and value (encode spaces and special characters).");
    }
    if (!entry.path.startsWith("/")) throw new Error("Cookie path must start with /.");
    if (entry.sameSite === "none" && !entry.secure) throw new Error("SameSite=None requires Secure.");
    const domain = withoutLeadingDot(entry.domain);
    if (domain === "" || HOST_REFUSED.test(domain) || hostnameOf(domain) !== domain) {
      throw new Error("Enter a hostname without a scheme or port.");
    }
    const stored = this.set(storedCookieOf(entry));
    if (!stored) throw new Error("Cookie was rejected by the cookie policy.");
    const id = cookieId(stored);
    // The new cookie is in place before the one it replaces goes, so a refusal loses nothing.
    if (previousId !== undefined && previousId !== id) await this.remove(previousId);
    if (entry.enabled) this.disabled.delete(id);
    else this.disabled.add(id);
    this.announce();
  }

  private set({ cookie, url }: StoredCookie): Cookie | undefined {
    return this.jar.setCookieSync(cookie, url);
  }

  private announce(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }
}

function hostnameOf(domain: string): string | null {
  try {
    return new URL(`http://${domain}`).hostname;
  } catch {
    return null;
  }
}
