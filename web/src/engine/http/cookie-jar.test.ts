import { loadCookieJars } from "./cookie-library";
import type { CookieEntry } from "./cookie-entry";
import { WorkspaceCookieJar } from "./workspace-cookie-jar";

// The jars here hold the cookie library from the start, as they do once it has arrived.
beforeAll(() => loadCookieJars());

const setCookie = (...values: string[]) => values.map((value) => ["Set-Cookie", value] as const);

function entry(patch: Partial<CookieEntry> = {}): Omit<CookieEntry, "id"> {
  return {
    name: "sid",
    value: "v1",
    domain: "api.test",
    path: "/",
    secure: false,
    httpOnly: true,
    hostOnly: true,
    sameSite: "lax",
    enabled: true,
    ...patch,
  };
}

describe("WorkspaceCookieJar", () => {
  it("sends the cookies of a URL in the library's order, longer paths first", () => {
    const jar = new WorkspaceCookieJar();
    jar.receive("https://api.test/app/login", setCookie("sid=abc; Path=/app; HttpOnly", "theme=dark; Path=/"));
    expect(jar.header("https://api.test/app/x")).toBe("sid=abc; theme=dark");
    expect(jar.header("https://api.test/other")).toBe("theme=dark");
    expect(jar.header("https://elsewhere.test/")).toBe("");
  });

  it.each([
    ["SameSite=None without Secure is ignored", "https://a.test/", "x=1; SameSite=None", "https://a.test/", ""],
    [
      "SameSite=None with Secure over https is kept",
      "https://a.test/",
      "x=1; SameSite=None; Secure",
      "https://a.test/",
      "x=1",
    ],
    [
      "a Secure cookie is kept from http but never sent to http://localhost",
      "http://localhost/",
      "x=1; Secure",
      "http://localhost/",
      "",
    ],
    ["a public suffix is refused as a domain", "https://a.co.uk/", "x=1; Domain=co.uk", "https://b.co.uk/", ""],
    ["a broken __Host- prefix is refused", "https://a.test/", "__Host-x=1; Path=/", "https://a.test/", ""],
    ["a foreign domain is refused", "https://a.test/", "x=1; Domain=b.test", "https://b.test/", ""],
  ])("%s", (_name, from, value, to, expected) => {
    const jar = new WorkspaceCookieJar();
    jar.receive(from, setCookie(value));
    expect(jar.header(to)).toBe(expected);
  });

  it("keeps a Secure cookie that arrived over http for https", () => {
    const jar = new WorkspaceCookieJar();
    jar.receive("http://localhost/", setCookie("x=1; Secure"));
    expect(jar.header("https://localhost/")).toBe("x=1");
  });

  it("sends only SameSite=None cookies after a redirect to another site", () => {
    const jar = new WorkspaceCookieJar();
    jar.receive(
      "https://a.test/",
      setCookie("lax=1; SameSite=Lax", "strict=1; SameSite=Strict", "plain=1", "none=1; SameSite=None; Secure"),
    );
    expect(jar.header("https://a.test/", "none")).toBe("none=1");
    expect(jar.header("https://a.test/").split("; ").sort()).toEqual(["lax=1", "none=1", "plain=1", "strict=1"]);
  });

  it("announces only the answers that stored, replaced or expired a cookie", () => {
    const jar = new WorkspaceCookieJar();
    const listener = vi.fn();
    const unsubscribe = jar.subscribe(listener);
    const answers: [string, ReadonlyArray<readonly [string, string]>, number][] = [
      ["no cookie", [["Content-Type", "text/plain"]], 0],
      ["no header at all", [], 0],
      ["a cookie for another site", setCookie("x=1; Domain=other.test"), 0],
      ["a broken name prefix", setCookie("__Host-x=1; Domain=a.test"), 0],
      ["same-site none without Secure", setCookie("x=1; SameSite=None"), 0],
      ["a new cookie", setCookie("sid=1"), 1],
      ["its new value", setCookie("sid=2"), 1],
      ["its expiry", setCookie("sid=2; Expires=Thu, 01 Jan 1970 00:00:01 GMT"), 1],
    ];
    let heard = 0;
    for (const [name, headers, announced] of answers) {
      jar.receive("https://a.test/", headers);
      heard += announced;
      expect({ name, heard: listener.mock.calls.length }).toEqual({ name, heard });
    }
    expect(jar.getVersion()).toBe(heard);
    expect(jar.list()).toEqual([]);
    unsubscribe();
    jar.receive("https://a.test/", setCookie("sid=3"));
    expect(listener).toHaveBeenCalledTimes(heard);
  });

  it("keeps a disabled cookie in the saved entries and never sends it, also after loading again", () => {
    const jar = new WorkspaceCookieJar();
    jar.receive("https://a.test/", setCookie("sid=1"));
    const [cookie] = jar.list();
    jar.toggle(cookie!.id);
    expect(jar.header("https://a.test/")).toBe("");
    const saved = jar.list();
    expect(saved).toEqual([{ ...cookie, enabled: false }]);
    const loaded = new WorkspaceCookieJar(saved);
    expect(loaded.list()).toEqual(saved);
    expect(loaded.header("https://a.test/")).toBe("");
  });

  it("round-trips every field of an entry and skips saved entries that do not fit", async () => {
    const jar = new WorkspaceCookieJar();
    const expires = "2999-01-02T03:04:00.000Z";
    await jar.save(
      entry({ secure: true, sameSite: "none", hostOnly: false, domain: ".api.test", path: "/v1", expires }),
    );
    const [saved] = jar.list();
    expect(saved).toEqual({
      ...entry({ secure: true, sameSite: "none", hostOnly: false, domain: "api.test", path: "/v1", expires }),
      id: JSON.stringify(["api.test", "/v1", "sid"]),
    });
    const loaded = new WorkspaceCookieJar([{ bogus: true }, saved, { ...saved, domain: "co.uk", id: "x" }]);
    expect(loaded.list()).toEqual([saved]);
    expect(loaded.header("https://www.api.test/v1/users")).toBe("sid=v1");
  });

  it("leaves an expired cookie out of the list and so out of the saved entries", () => {
    const jar = new WorkspaceCookieJar();
    jar.receive("https://a.test/", setCookie("old=1; Expires=Thu, 01 Jan 1970 00:00:01 GMT", "new=1; Max-Age=3600"));
    expect(jar.list().map((cookie) => cookie.name)).toEqual(["new"]);
    expect(jar.list()[0]!.expires).toMatch(/Z$/);
  });

  it.each([
    // Digits only: the library reads them, and they reach past the last date JavaScript writes.
    ["Max-Age=9000000000000", "9999-12-31T23:59:59.999Z"],
    ["Max-Age=100000000000000", "9999-12-31T23:59:59.999Z"],
    ["Max-Age=99999999999999999999", "9999-12-31T23:59:59.999Z"],
    // Not a number by the cookie rules: the attribute is ignored and the cookie lasts the session.
    ["Max-Age=9e12", undefined],
    ["Max-Age=1e14", undefined],
  ])("keeps a cookie with %s, at most until the last date an entry holds", (lifetime, expires) => {
    const jar = new WorkspaceCookieJar();
    jar.receive("https://a.test/", setCookie(`long=1; ${lifetime}`));
    const [listed] = jar.list();
    expect(listed?.expires).toBe(expires);
    expect(jar.header("https://a.test/")).toBe("long=1");
    // The saved entry loads again as the same cookie.
    expect(new WorkspaceCookieJar(jar.list()).list()).toEqual(jar.list());
  });

  it.each([
    ["a domain with upper-case letters", entry({ domain: "API.test" }), "Enter a hostname without a scheme or port."],
    ["a domain with a port", entry({ domain: "api.test:80" }), "Enter a hostname without a scheme or port."],
    ["an empty domain", entry({ domain: "." }), "Enter a hostname without a scheme or port."],
    [
      "a value with a space",
      entry({ value: "a b" }),
      "Enter a valid cookie name and value (encode spaces and special characters).",
    ],
    [
      "a name with a semicolon",
      entry({ name: "a;b" }),
      "Enter a valid cookie name and value (encode spaces and special characters).",
    ],
    ["a relative path", entry({ path: "v1" }), "Cookie path must start with /."],
    ["SameSite=None without Secure", entry({ sameSite: "none" }), "SameSite=None requires Secure."],
  ])("refuses to save %s", async (_name, value, message) => {
    await expect(new WorkspaceCookieJar().save(value)).rejects.toThrow(message);
  });

  it("refuses a cookie the policy rejects and keeps the one it would have replaced", async () => {
    const jar = new WorkspaceCookieJar();
    await jar.save(entry());
    const [first] = jar.list();
    await expect(jar.save(entry({ name: "__Host-sid", path: "/x" }), first!.id)).rejects.toThrow(/__Host prefix/);
    expect(jar.list()).toEqual([first]);
  });

  it("replaces a cookie whose path was edited by the new one", async () => {
    const jar = new WorkspaceCookieJar();
    await jar.save(entry());
    const [first] = jar.list();
    await jar.save(entry({ path: "/v2", enabled: false }), first!.id);
    expect(jar.list()).toEqual([
      { ...entry({ path: "/v2", enabled: false }), id: JSON.stringify(["api.test", "/v2", "sid"]) },
    ]);
    await jar.remove(jar.list()[0]!.id);
    expect(jar.list()).toEqual([]);
  });
});
