import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { describe, it } from "node:test";
import { makeHome, startApp, statusRecordingBinary } from "../lib/webdriver.mjs";

/** Runs `body` against a fresh application whose exit status is recorded. */
async function withRecordedApp(body) {
  const home = makeHome();
  const recorded = statusRecordingBinary();
  const app = await startApp({ env: home.env, binary: recorded.wrapper });
  const status = async (timeout) => {
    const deadline = Date.now() + timeout;
    while (!existsSync(recorded.statusFile) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    return existsSync(recorded.statusFile) ? readFileSync(recorded.statusFile, "utf8").trim() : null;
  };
  try {
    await app.waitFor(async () => (await app.textOf("h1")) === "Yorl", { what: "the interface" });
    await body(app, status);
  } finally {
    await app.close();
    recorded.remove();
    home.remove();
  }
}

// Fire and forget: the process may end before the answer reaches the page.
const sendFromPage = (app, command, args = {}) =>
  app
    .execute(
      `setTimeout(() => fetch("ipc://localhost/" + encodeURIComponent(arguments[0]), {method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify(arguments[1])}).catch(() => {}), 50);`,
      [command, args],
    )
    .catch(() => {});

describe("window commands", () => {
  it("answer about the window, and name a window that does not exist", async () => {
    await withRecordedApp(async (app) => {
      assert.deepEqual(await app.invokeFromPage("plugin:window|is_fullscreen", { label: "main" }), { ok: true, status: 200, body: false });
      assert.deepEqual(await app.invokeFromPage("plugin:window|title", {}), { ok: true, status: 200, body: "Yorl" });
      assert.deepEqual(await app.invokeFromPage("plugin:window|is_fullscreen", { label: "other" }), {
        ok: false,
        status: 400,
        body: "Window other not found",
      });
      // Granted to nobody: the access check answers before any window is looked up.
      assert.equal((await app.invokeFromPage("plugin:window|set_title", { title: "x" })).body, "Command plugin:window|set_title not allowed by ACL");
    });
  });

  it("hold a close request while the page listens, and close when the page destroys the window", async () => {
    await withRecordedApp(async (app, status) => {
      const listened = await app.invokeFromPage("plugin:event|listen", {
        event: "close-requested",
        target: { kind: "Window", label: "main" },
        handler: 7,
      });
      assert.deepEqual(listened, { ok: true, status: 200, body: 7 });
      assert.equal((await app.invokeFromPage("plugin:window|close", { label: "main" })).ok, true);
      // The request went to the page, which does nothing: the window stays and answers.
      assert.equal(await status(1000), null);
      assert.equal((await app.invokeFromPage("plugin:app|version")).body, "0.2.2");

      await sendFromPage(app, "plugin:window|destroy", { label: "main" });
      assert.equal(await status(15000), "0");
    });
  });

  it("close at once when nobody listens any more, or when the page that listened was reloaded", async () => {
    await withRecordedApp(async (app, status) => {
      await app.invokeFromPage("plugin:event|listen", { event: "close-requested", handler: 1 });
      assert.deepEqual(await app.invokeFromPage("plugin:event|unlisten", { event: "close-requested", eventId: 1 }), {
        ok: true,
        status: 200,
        body: null,
      });
      await sendFromPage(app, "plugin:window|close", { label: "main" });
      assert.equal(await status(15000), "0");
    });
    await withRecordedApp(async (app, status) => {
      await app.invokeFromPage("plugin:event|listen", { event: "close-requested", handler: 1 });
      await app.command("POST", "/refresh", {});
      await app.waitFor(async () => (await app.textOf("h1")) === "Yorl", { what: "the reloaded interface" });
      await sendFromPage(app, "plugin:window|close", { label: "main" });
      assert.equal(await status(15000), "0");
    });
  });
});
