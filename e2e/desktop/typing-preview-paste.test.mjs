// Keys typed into the response's HTML preview, which the page never sees, hold no later press
// back; and a large paste into the JSON body is what a Send clicked right after it sends.
import assert from "node:assert/strict";
import { it } from "node:test";
import { chooseTab, fillField } from "./workbench-driver.mjs";
import { describeTypedThenPressed, LOADS, sleep, URL_FIELD } from "./typed-then-pressed.mjs";
import { xdotool } from "./x-input.mjs";

describeTypedThenPressed("keys in the HTML preview and a paste, then a press", (t) => {
  for (const [load, loadCores] of LOADS) {
    it(`lets a click after keys typed in the HTML preview act at once, and keys after it go where it put the focus (${load})`, async () => {
      const { app, origin, received, centre, move, valueOf, settlesTo, show } = t;
      await show("Preview");
      await fillField(app, "Request URL", `${origin}/html`);
      const count = received.length;
      await app.execute(
        `[...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent).trim() === "Send").click();`,
      );
      await app.waitFor(() => received.length > count, { what: "the HTML request at the server" });
      const frame = `() => document.querySelector("iframe[sandbox]")`;
      await app.waitFor(() => centre(frame), { what: "the HTML preview", timeout: 30000 });
      const unload = loadCores();
      try {
        move(await centre(frame));
        xdotool("click", "1");
        await sleep(300);
        // A person reading the preview goes down it with the keys.
        xdotool("key", "--delay", "25", ...Array.from({ length: 20 }, (_, i) => (i % 5 === 4 ? "Page_Down" : "Down")));
        await sleep(100);
        move(await centre(URL_FIELD));
        xdotool("click", "1");
        xdotool("key", "--clearmodifiers", "End");
        xdotool("type", "--delay", "25", "XYZ");
        await settlesTo("the URL clicked after the preview", () => valueOf(URL_FIELD), `${origin}/htmlXYZ`);
      } finally {
        unload();
      }
    });

    it(`sends the 100 KB a paste put into the JSON body when Send is clicked right after it (${load})`, async () => {
      const { app, received, centre, move, show } = t;
      await show(`Paste ${load}`);
      await chooseTab(app, "Request options", "Body");
      const editor = `() => document.querySelector(".cm-content[aria-label='JSON request body']")`;
      await app.waitFor(() => centre(editor), { what: "the JSON body" });
      const items = Array.from({ length: 2400 }, (_, i) => ({ id: i, name: `item-${i}`, on: i % 2 === 0 }));
      const text = JSON.stringify(items, null, 1);
      assert.equal(text.length > 100_000, true);
      // Put on the clipboard with the keys a person copies with, from a text area of the test's own.
      await app.execute(
        `const area = document.createElement("textarea");
         area.id = "copied-from";
         area.value = arguments[0];
         document.body.append(area);
         area.focus();
         area.select();`,
        [text],
      );
      xdotool("key", "--clearmodifiers", "ctrl+c");
      await sleep(500);
      await app.execute(`document.getElementById("copied-from").remove();`);
      move(await centre(editor));
      xdotool("click", "1");
      await sleep(300);
      xdotool("key", "--clearmodifiers", "ctrl+a");
      xdotool("key", "--clearmodifiers", "Delete");
      const lines = `() => [...document.querySelectorAll(".cm-content[aria-label='JSON request body'] .cm-line")].map((l) => l.textContent).join("")`;
      await app.waitFor(async () => (await app.execute(`return (${lines})();`)) === "", {
        what: "the emptied body",
        timeout: 30000,
      });
      const send = `() => [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent).trim() === "Send")`;
      const sendAt = await centre(send);
      const count = received.length;
      const unload = loadCores();
      try {
        xdotool("key", "--clearmodifiers", "ctrl+v");
        await sleep(100);
        move(sendAt);
        xdotool("click", "1");
        await app.waitFor(() => received.slice(count).find((request) => request.url === "/paste"), {
          what: "the pasted body at the server",
          timeout: 60000,
        });
      } finally {
        unload();
      }
      const sent = received.slice(count).find((request) => request.url === "/paste");
      assert.equal(sent.body.length, text.length, "the bytes sent");
      assert.equal(sent.body === text, true, "the body sent is the one pasted");
    });
  }
});
