// A right click and a middle click 100 ms after keys typed fast: the keys land first in their
// field, then the menu opens with none of them in it, and the middle click pastes the selection.
import assert from "node:assert/strict";
import { it } from "node:test";
import { chooseTab, shownTree } from "./workbench-driver.mjs";
import { describeTypedThenPressed, LOADS, sleep, TYPED, URL_FIELD } from "./typed-then-pressed.mjs";
import { xdotool } from "./x-input.mjs";

describeTypedThenPressed("the right and the middle button right after keys typed fast", (t) => {
  for (const [load, loadCores] of LOADS) {
    it(`opens a row's menu on a right click and pastes on a middle click, once the keys have landed (${load})`, async () => {
      const { app, centre, move, valueOf, settlesTo, show, typeIntoUrl } = t;
      await show("Second");
      const documents = (await shownTree(app)).documents?.length;
      const unload = loadCores();
      try {
        const before = await valueOf(URL_FIELD);
        await typeIntoUrl(before);
        const row = `() => [...document.querySelectorAll("[data-sidebar-document-id] [data-document-name]")].find((e) => e.textContent === "Third")`;
        move(await centre(row));
        xdotool("click", "3");
        await app.waitFor(() => app.execute(`return document.querySelector("[role=menu]") !== null;`), {
          what: "the row's menu",
          timeout: 30000,
        });
        await settlesTo("the URL typed before the right click", () => valueOf(URL_FIELD), before + TYPED);
        xdotool("key", "Escape");
        await app.waitFor(() => app.execute(`return document.querySelector("[role=menu]") === null;`), {
          what: "the row's menu closed",
          timeout: 30000,
        });
        assert.equal((await shownTree(app)).documents?.length, documents, "no document made by keys in the menu");

        // The text selected last is what a middle click pastes (the X primary selection).
        await chooseTab(app, "Request options", "Headers");
        const name = `() => document.querySelector("input[aria-label='header name']")`;
        await app.waitFor(() => centre(name), { what: "a header name field" });
        await typeIntoUrl(before);
        move(await centre(URL_FIELD));
        // A triple click selects the whole URL, making it the selection a middle click pastes.
        xdotool("click", "--repeat", "3", "--delay", "60", "1");
        await sleep(300);
        const whole = before + TYPED;
        await settlesTo("the URL typed before the triple click", () => valueOf(URL_FIELD), whole);
        xdotool("key", "--clearmodifiers", "End");
        xdotool("type", "--delay", "25", "/more");
        move(await centre(name));
        xdotool("click", "2");
        await settlesTo("the URL typed before the middle click", () => valueOf(URL_FIELD), `${whole}/more`);
        await settlesTo("the header name middle-clicked", () => valueOf(name), whole);
      } finally {
        unload();
      }
    });
  }
});
