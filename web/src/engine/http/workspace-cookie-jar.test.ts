// @vitest-environment node
import type { CookieEntry } from "./cookie-entry";
import { loopbackTransport, MemoryContentStore, startLoopbackServer } from "./testing/loopback";

/**
 * The jar and the transport as a page that has just started holds them: no cookie library yet.
 * The library arrives apart from the start script: its fetch is held until `arrive`, and fails
 * the way a missing chunk does while `failing` is set.
 */
async function freshPage() {
  vi.resetModules();
  let arrive: () => void = () => {};
  const arrived = new Promise<void>((resolve) => (arrive = resolve));
  const chunk = { failing: false };
  vi.doMock("./cookie-jar", async (importOriginal) => {
    await arrived;
    if (chunk.failing) throw new Error("Importing a module script failed.");
    return importOriginal();
  });
  return { ...(await import("./workspace-cookie-jar")), ...(await import("./transport")), arrive, chunk };
}

const stored = (patch: Partial<CookieEntry>): CookieEntry => ({
  id: JSON.stringify([patch.domain ?? "api.test", "/", patch.name ?? "sid"]),
  name: "sid",
  value: "v1",
  domain: "api.test",
  path: "/",
  secure: false,
  httpOnly: false,
  hostOnly: true,
  sameSite: "",
  enabled: true,
  ...patch,
});
const kept = stored({ name: "sid" });
const theme = stored({ name: "theme", value: "dark" });
const expired = stored({ name: "old", expires: "2001-01-01T00:00:00.000Z" });
// Stored on a public suffix: the library refuses it when it reads the jar.
const refused = stored({ name: "wide", domain: "co.uk", hostOnly: false });

describe("a workspace cookie jar before its cookie library has arrived", () => {
  it("lists the valid, unexpired cookies the workspace stored, and refuses what needs the cookie rules", async () => {
    const { WorkspaceCookieJar, COOKIE_LIBRARY_LOADING } = await freshPage();
    const jar = new WorkspaceCookieJar([kept, { bogus: true }, expired, theme]);
    expect(jar.isReady).toBe(false);
    expect(jar.list().map((c) => c.name)).toEqual(["sid", "theme"]);
    expect(() => jar.header("https://api.test/")).toThrow(COOKIE_LIBRARY_LOADING);
    expect(() => jar.receive("https://api.test/", [["set-cookie", "a=1"]])).toThrow(COOKIE_LIBRARY_LOADING);
    expect(() => jar.toggle(kept.id)).toThrow(COOKIE_LIBRARY_LOADING);
  });

  it("tells a failed fetch with its reason, and fetches again when asked again", async () => {
    const { WorkspaceCookieJar, arrive, chunk } = await freshPage();
    const jar = new WorkspaceCookieJar([kept, theme]);
    chunk.failing = true;
    const failed = jar.ready();
    arrive();
    await expect(failed).rejects.toThrow(/^The cookie library could not be loaded: \S/);
    chunk.failing = false;
    await jar.ready();
    expect(jar.header("https://api.test/")).toBe("sid=v1; theme=dark");
    // A jar made once the library is here holds it from the start.
    expect(new WorkspaceCookieJar([kept]).isReady).toBe(true);
  });

  it("announces the arrival only to jars whose stored cookies the library lists otherwise", async () => {
    const { WorkspaceCookieJar, arrive } = await freshPage();
    const same = new WorkspaceCookieJar([kept, theme]);
    const differing = new WorkspaceCookieJar([kept, refused]);
    const heardSame = vi.fn();
    const heardDiffering = vi.fn();
    same.subscribe(heardSame);
    differing.subscribe(heardDiffering);
    expect(differing.list().map((c) => c.name)).toEqual(["sid", "wide"]);
    arrive();
    await Promise.all([same.ready(), differing.ready()]);
    expect(heardSame).not.toHaveBeenCalled();
    expect(heardDiffering).toHaveBeenCalledTimes(1);
    expect(differing.list().map((c) => c.name)).toEqual(["sid"]);
  });

  it("saves and removes made before the arrival wait for it", async () => {
    const { WorkspaceCookieJar, arrive } = await freshPage();
    const jar = new WorkspaceCookieJar([kept]);
    const { id: _id, ...entry } = theme;
    const saving = jar.save(entry);
    const removing = jar.remove(kept.id);
    arrive();
    await Promise.all([saving, removing]);
    expect(jar.list().map((c) => c.name)).toEqual(["theme"]);
  });

  it("holds a send until the cookie rules are here, then sends the stored cookie and keeps the answer's", async () => {
    const { WorkspaceCookieJar, performExchange, arrive } = await freshPage();
    const server = await startLoopbackServer();
    try {
      server.route("/", { headers: [["Set-Cookie", "next=2; Path=/"]], body: "ok" });
      const jar = new WorkspaceCookieJar([stored({ domain: new URL(server.origin).hostname })]);
      const store = new MemoryContentStore();
      const exchange = performExchange(
        { url: `${server.origin}/`, method: "GET", headers: [], bodyBase64: null },
        { transport: loopbackTransport(store, []), content: store, jar },
      );
      await new Promise((resolve) => setTimeout(resolve, 50));
      expect(server.received).toHaveLength(0);
      arrive();
      await exchange;
      const sent = server.received[0]!.headers.filter(([name]) => name.toLowerCase() === "cookie");
      expect(sent.map(([, value]) => value)).toEqual(["sid=v1"]);
      expect(jar.list().map((c) => c.name)).toEqual(["sid", "next"]);
    } finally {
      await server.close();
    }
  });
});
