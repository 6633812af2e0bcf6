// The workspace's cookie jar as the rest of the interface holds it. It exists from the first
// frame: the cookie library (cookie rules and the public-suffix list, a large part of the page)
// arrives a moment later and the jar then keeps its cookies there. Until then the jar lists the
// cookies the workspace stored; what needs the cookie rules waits for the library (`ready`), and
// the synchronous parts of sending are only reached after it.
import type { CookieLibraryJar } from "./cookie-jar";
import { COOKIE_ENTRY_SCHEMA, type CookieEntry, type SameSiteContext } from "./cookie-entry";
import { loadCookieJars, loadedCookieJars } from "./cookie-library";

export type { CookieEntry, CookieSameSite, SameSiteContext } from "./cookie-entry";

export const COOKIE_LIBRARY_LOADING = "The cookie library is still loading.";

/** The saved entries a jar starts from, as the library would list them: valid and unexpired. */
function storedEntries(entries: readonly unknown[], now: number): CookieEntry[] {
  const listed: CookieEntry[] = [];
  for (const value of entries) {
    const entry = COOKIE_ENTRY_SCHEMA.safeParse(value);
    if (!entry.success) continue;
    if (entry.data.expires !== undefined && Date.parse(entry.data.expires) <= now) continue;
    listed.push(entry.data);
  }
  return listed;
}

export class WorkspaceCookieJar {
  private library: CookieLibraryJar | undefined;
  private arriving: Promise<CookieLibraryJar> | undefined;
  private readonly listeners = new Set<() => void>();
  private version = 0;

  constructor(private readonly entries: readonly unknown[] = []) {
    const module = loadedCookieJars();
    if (module) this.library = this.adopt(new module.CookieLibraryJar(entries));
  }

  subscribe = (callback: () => void): (() => void) => {
    this.listeners.add(callback);
    return () => this.listeners.delete(callback);
  };

  getVersion = (): number => this.version;

  /** Whether the cookie rules are here, so that the synchronous calls below can be made. */
  get isReady(): boolean {
    return this.library !== undefined;
  }

  /**
   * Resolves once the cookie library holds this jar's cookies; rejects with the sentence of a
   * failed fetch, and a later call fetches again.
   */
  async ready(): Promise<void> {
    if (this.library) return;
    this.arriving ??= loadCookieJars().then(
      (module) => {
        if (this.library) return this.library;
        const before = JSON.stringify(this.list());
        const library = this.adopt(new module.CookieLibraryJar(this.entries));
        this.library = library;
        // The library lists what the workspace stored unless the store held cookies it refuses.
        if (JSON.stringify(library.list()) !== before) this.announce();
        return library;
      },
      (error: unknown) => {
        this.arriving = undefined;
        throw error;
      },
    );
    await this.arriving;
  }

  /** Stores the Set-Cookie headers of one answer; only after `ready`. */
  receive(url: string, headers: ReadonlyArray<readonly [string, string]>): void {
    this.arrived().receive(url, headers);
  }

  /** The Cookie header for a request to the URL, "" when no cookie applies; only after `ready`. */
  header(url: string, sameSiteContext: SameSiteContext = "strict"): string {
    return this.arrived().header(url, sameSiteContext);
  }

  /** Every unexpired cookie, in the library's order (the stored order until it has arrived). */
  list(): CookieEntry[] {
    return this.library ? this.library.list() : storedEntries(this.entries, Date.now());
  }

  /** Switches a cookie on or off; only after `ready`. */
  toggle(id: string): void {
    this.arrived().toggle(id);
  }

  async remove(id: string): Promise<void> {
    await this.ready();
    await this.arrived().remove(id);
  }

  /** Creates or replaces a cookie from an edited entry; throws with the reason it is refused. */
  async save(entry: Omit<CookieEntry, "id">, previousId?: string): Promise<void> {
    await this.ready();
    await this.arrived().save(entry, previousId);
  }

  private arrived(): CookieLibraryJar {
    if (!this.library) throw new Error(COOKIE_LIBRARY_LOADING);
    return this.library;
  }

  private adopt(library: CookieLibraryJar): CookieLibraryJar {
    library.subscribe(() => this.announce());
    return library;
  }

  private announce(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }
}
