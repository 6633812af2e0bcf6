import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { makeHome, ROOT, startApp } from "../lib/webdriver.mjs";
import { press, waitForWorkbench } from "./workbench-driver.mjs";
import { mainWindow, pressKeys, xdotool } from "./x-input.mjs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const COMMAND =
  "curl -X PUT 'https://api.example.test/users/42?verbose=1' -H 'Accept: application/json' -H 'X-Request-Source: clipboard' --data-raw '{\"name\":\"Ada\"}'";

/**
 * Puts the text on the system clipboard the way a user copies it: selected in a text field of
 * the window and copied with Ctrl+C. The field is gone again afterwards and nothing has focus.
 */
async function copyToClipboard(app, text) {
  await app.execute(
    `const field = document.createElement("textarea");
     field.id = "clipboard-source";
     field.value = arguments[0];
     document.body.append(field);
     window.__copied = false;
     field.addEventListener("copy", () => { window.__copied = true; });
     return true;`,
    [text],
  );
  // A key press can reach the window before it has the keyboard, and the field can lose the page's
  // focus while the window gains it: select the field again and press again until the copy happened.
  await app.waitFor(
    async () => {
      await app.execute(
        `const field = document.getElementById("clipboard-source");
         field.focus();
         field.select();
         return true;`,
      );
      await pressKeys("ctrl+c");
      await sleep(200);
      return app.execute(`return window.__copied === true;`);
    },
    { what: "the copy", interval: 300 },
  );
  await app.execute(
    `document.getElementById("clipboard-source")?.remove();
     document.activeElement?.blur?.();
     return true;`,
  );
}

const emptyStateShown = (app) =>
  app.execute(`return document.querySelector("section[aria-label='Nothing is open']") !== null;`);

/** The request the active tab shows: method, URL and the header rows of its Headers section. */
function shownRequest(app) {
  return app.execute(
    `const panel = document.getElementById("active-document-panel");
     const url = panel?.querySelector("[aria-label='Request URL']");
     if (!url) return null;
     const method = panel.querySelector("[aria-label='Choose HTTP method']")?.textContent.trim() ?? null;
     const headersTab = panel.querySelector("#request-tab-headers");
     if (headersTab && headersTab.getAttribute("aria-selected") !== "true") headersTab.click();
     const headers = [...panel.querySelectorAll("[aria-label^='Value for ']")].map((input) => [
       input.getAttribute("aria-label").slice("Value for ".length),
       input.value,
     ]);
     return { method, url: url.value ?? url.textContent, headers };`,
  );
}

describe("the empty workbench", () => {
  it("turns a cURL command pasted with Ctrl+V into a new request", async () => {
    const home = makeHome();
    const app = await startApp({ env: home.env });
    try {
      await waitForWorkbench(app);
      // A new user's blank request is closed, so nothing is open.
      await press(app, "Close Untitled Request");
      await app.waitFor(() => emptyStateShown(app), { what: "the empty state" });
      assert.deepEqual(
        await app.execute(
          `const section = document.querySelector("section[aria-label='Nothing is open']");
           return [...section.querySelectorAll("button")].map((b) => [b.getAttribute("aria-label"), b.disabled]);`,
        ),
        [
          ["New request", false],
          ["Paste cURL", false],
          ["Open recent", true],
        ],
      );

      // The window takes the real keyboard after a click into its empty area.
      const window = await mainWindow();
      xdotool("mousemove", "--window", window, "900", "700");
      xdotool("click", "1");
      await copyToClipboard(app, COMMAND);
      await pressKeys("ctrl+v");
      await app.waitFor(async () => !(await emptyStateShown(app)), { what: "the imported request's tab" });
      await app.waitFor(
        async () => {
          const request = await shownRequest(app);
          if (request?.headers.length >= 2) return true;
          throw new Error(`shown: ${JSON.stringify(request)}`);
        },
        { what: "the imported request with its headers" },
      );
      const request = await shownRequest(app);
      assert.equal(request.method, "PUT");
      assert.equal(request.url, "https://api.example.test/users/42?verbose=1");
      assert.deepEqual(
        request.headers.filter(([name]) => name !== "Content-Type"),
        [
          ["Accept", "application/json"],
          ["X-Request-Source", "clipboard"],
        ],
      );
      // The new request has its own tab, named after its address, and it is the one shown.
      const tabs = await app.execute(
        `return [...document.querySelectorAll("[role=tab][id^='document-tab-']")].map((t) => [t.textContent, t.getAttribute("aria-selected")]);`,
      );
      assert.deepEqual(
        tabs.filter(([, selected]) => selected === "true").map(([text]) => text.includes("api.example.test/users/42")),
        [true],
      );
      // The capture area took the paste over: nothing was typed into it.
      assert.equal(
        await app.execute(`return document.querySelector("[aria-label='Paste cURL capture']")?.value ?? null;`),
        null,
      );

      const shots = path.join(ROOT, "build", "e2e-screenshots");
      mkdirSync(shots, { recursive: true });
      writeFileSync(path.join(shots, "workbench-empty-paste.png"), await app.screenshot());
    } finally {
      await app.close();
      home.remove();
    }
  });
});
