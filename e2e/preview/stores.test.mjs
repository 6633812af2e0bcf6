// The browser-preview stores in Chromium: sealed secrets in IndexedDB across page loads and
// the history store's search and retention. The stores are bundled from the interface's
// sources into a temporary folder, since the app's pages do not reach them directly.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchChromium, serveBundledEntry } from "../lib/preview.mjs";

describe("browser preview stores", () => {
  let server;
  let browser;
  let context;

  before(async () => {
    server = await serveBundledEntry("stores");
    browser = await launchChromium();
    context = await browser.newContext();
  });

  after(async () => {
    await context?.close();
    await browser?.close();
    await server?.close();
  });

  async function openPage() {
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(server.url);
    await page.waitForSelector("body[data-ready=true]", { state: "attached" });
    return { page, errors };
  }

  it("keeps a sealed secret in IndexedDB across page loads", async () => {
    const first = await openPage();
    const raw = await first.page.evaluate(async () => {
      const { BrowserSecureStore, PreviewStorage } = globalThis.yorlStores;
      const storage = new PreviewStorage();
      await new BrowserSecureStore(storage).set("yorl/ws-1/variables/v-1", "hunter2-secret");
      const sealed = await storage.read("secrets", "yorl/ws-1/variables/v-1");
      return {
        iv: sealed.iv.length,
        text: new TextDecoder().decode(sealed.data),
      };
    });
    assert.equal(raw.iv, 12);
    assert.ok(!raw.text.includes("hunter2-secret"));
    await first.page.close();

    const second = await openPage();
    const answers = await second.page.evaluate(async () => {
      const { BrowserSecureStore, PreviewStorage } = globalThis.yorlStores;
      const storage = new PreviewStorage();
      const store = new BrowserSecureStore(storage);
      const value = await store.get("yorl/ws-1/variables/v-1");
      // A sealed value copied under another reference does not open.
      await storage.write([
        {
          store: "secrets",
          key: "yorl/ws-1/variables/v-2",
          value: await storage.read("secrets", "yorl/ws-1/variables/v-1"),
        },
      ]);
      const moved = await store.get("yorl/ws-1/variables/v-2").then(
        () => "opened",
        (e) => e.message,
      );
      await store.delete("yorl/ws-1/variables/v-1");
      return {
        value,
        moved,
        exists: await store.exists("yorl/ws-1/variables/v-1"),
      };
    });
    assert.deepEqual(answers, {
      value: "hunter2-secret",
      moved: "Cannot decrypt browser preview data",
      exists: false,
    });
    assert.deepEqual(second.errors, []);
    await second.page.close();
  });

  it("searches the history and prunes it by retention", async () => {
    const { page, errors } = await openPage();
    const result = await page.evaluate(async () => {
      const { BrowserHistoryStore, PreviewStorage, previewHistoryStorage } = globalThis.yorlStores;
      const day = 86_400_000;
      let now = 100 * day;
      const store = new BrowserHistoryStore(previewHistoryStorage(new PreviewStorage()), () => now);
      const entry = (id, startedAt, extra = {}) => ({
        version: 1,
        id,
        documentId: "doc-1",
        name: "Users",
        kind: "http",
        method: "GET",
        url: "https://api.test/users",
        startedAt,
        durationMs: 1,
        status: 200,
        outcome: "response",
        size: 0,
        pinned: false,
        editor: null,
        response: {},
        error: "",
        files: {},
        ...extra,
      });
      await store.settings("ws-h", 2);
      await store.append(
        "ws-h",
        entry("e-old", now - 1000, {
          name: "Orders",
          url: "https://api.test/orders",
        }),
      );
      await store.append("ws-h", entry("e-pin", now - 900, { method: "DELETE" }));
      await store.append(
        "ws-h",
        entry("e-err", now - 800, {
          status: undefined,
          outcome: "error",
          method: "POST",
        }),
      );
      await store.pin("ws-h", "e-pin", true);
      const ids = (page) => page.items.map((s) => s.id);
      const searches = {
        orders: ids(await store.list("ws-h", { search: "ORDERS" })),
        error: ids(await store.list("ws-h", { search: "error" })),
        status: ids(await store.list("ws-h", { search: "200" })),
      };
      now += 3 * day;
      const afterRetention = ids(await store.list("ws-h", {}));
      const reopened = new BrowserHistoryStore(previewHistoryStorage(new PreviewStorage()), () => now);
      return {
        searches,
        afterRetention,
        pinned: (await reopened.read("ws-h", "e-pin"))?.pinned,
        gone: await reopened.read("ws-h", "e-old"),
      };
    });
    assert.deepEqual(result, {
      searches: {
        orders: ["e-old"],
        error: ["e-err"],
        status: ["e-pin", "e-old"],
      },
      afterRetention: ["e-pin"],
      pinned: true,
      gone: null,
    });
    assert.deepEqual(errors, []);
    await page.close();
  });
});
