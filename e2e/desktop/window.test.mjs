import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { appPerSuite } from "../lib/webdriver.mjs";

describe("window commands", () => {
  const suite = appPerSuite();

  it("answer about the window, and name a window that does not exist", async () => {
    assert.deepEqual(
      await suite.app.invokeFromPage("plugin:window|is_fullscreen", {
        label: "main",
      }),
      { ok: true, status: 200, body: false },
    );
    assert.deepEqual(await suite.app.invokeFromPage("plugin:window|title", {}), {
      ok: true,
      status: 200,
      body: "Yorl",
    });
    assert.deepEqual(
      await suite.app.invokeFromPage("plugin:window|is_fullscreen", {
        label: "other",
      }),
      {
        ok: false,
        status: 400,
        body: "Window other not found",
      },
    );
    // Granted to nobody: the access check answers before any window is looked up.
    assert.equal(
      (
        await suite.app.invokeFromPage("plugin:window|set_title", {
          title: "x",
        })
      ).body,
      "Command plugin:window|set_title not allowed by ACL",
    );
  });

  it("take listeners of the page's events and let them go", async () => {
    assert.deepEqual(
      await suite.app.invokeFromPage("plugin:event|listen", {
        event: "close-requested",
        handler: 41,
      }),
      { ok: true, status: 200, body: 41 },
    );
    assert.deepEqual(
      await suite.app.invokeFromPage("plugin:event|unlisten", {
        event: "close-requested",
        eventId: 41,
      }),
      { ok: true, status: 200, body: null },
    );
    assert.equal(
      (
        await suite.app.invokeFromPage("plugin:event|listen", {
          event: "",
          handler: 1,
        })
      ).status,
      400,
    );
  });
});
