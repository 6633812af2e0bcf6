// A click or a double click 100 ms after keys typed fast, and a tab dragged then: each must wait
// for those keys, and then do what the user's own press does, placing the caret, selecting the
// word, moving the tab.
import assert from "node:assert/strict";
import { it } from "node:test";
import { fillField, shownTabs } from "./workbench-driver.mjs";
import { describeTypedThenPressed, LOADS, TYPED, URL_FIELD } from "./typed-then-pressed.mjs";
import { xdotool } from "./x-input.mjs";

describeTypedThenPressed("a click, a double click and a tab drag right after keys typed fast", (t) => {
  for (const [load, loadCores] of LOADS) {
    it(`puts the caret where a click put it, and selects the word a double click was on (${load})`, async () => {
      const { app, origin, caretPoint, move, valueOf, settlesTo, show, typeIntoUrl } = t;
      await show("First");
      const unload = loadCores();
      try {
        // A click in the middle of the URL, then more keys: they go where it was pressed. Where
        // the caret goes for that point is first asked of the field with no keys on their way.
        const head = `${origin}/v2`;
        await fillField(app, "Request URL", `${head}/bearer`);
        const point = await caretPoint(URL_FIELD, head.length);
        move(point);
        xdotool("click", "1");
        // Filled, the field has its caret at the end: the click's is elsewhere.
        const at = await app.waitFor(
          () =>
            app.execute(
              `const input = (${URL_FIELD})();
               return document.activeElement === input && input.selectionStart < input.value.length ? input.selectionStart : null;`,
            ),
          { what: "the caret placed at rest" },
        );
        await typeIntoUrl(`${head}/bearer`);
        move(point);
        xdotool("click", "1");
        xdotool("type", "--delay", "25", "XYZ");
        const typed = `${head}/bearer${TYPED}`;
        await settlesTo(
          "the URL after a click in it",
          () => valueOf(URL_FIELD),
          `${typed.slice(0, at)}XYZ${typed.slice(at)}`,
        );

        // A double click on a word between two slashes selects it, and the next key replaces it.
        const word = `${origin}/`;
        await fillField(app, "Request URL", `${word}Wqcbix/v2`);
        const [from] = await caretPoint(URL_FIELD, word.length + 2);
        const [to, y] = await caretPoint(URL_FIELD, word.length + 3);
        const middle = [Math.round((from + to) / 2), y];
        await typeIntoUrl(`${word}Wqcbix/v2`);
        move(middle);
        xdotool("click", "--repeat", "2", "--delay", "60", "1");
        xdotool("type", "--delay", "25", "Q");
        const again = `${word}Wqcbix/v2${TYPED}`;
        await settlesTo(
          "the URL after a double click on a word",
          () => valueOf(URL_FIELD),
          again.replace("Wqcbix", "Q"),
        );
      } finally {
        unload();
      }
    });

    it(`drags a tab to another place (${load})`, async () => {
      const { app, centre, move, valueOf, settlesTo, show, typeIntoUrl } = t;
      for (const name of ["First", "Second", "Third"]) {
        await show(name);
        // Kept open, as a double click on its row keeps it, rather than shown in the one preview tab.
        await app.execute(
          `[...document.querySelectorAll("[data-sidebar-document-id] [data-document-name]")].find((e) => e.textContent === arguments[0]).closest("button").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));`,
          [name],
        );
      }
      const tabs = await shownTabs(app);
      const order = tabs.ids.filter((id) => ["first", "second", "third"].includes(id));
      assert.equal(order.length, 3, `three open tabs (${JSON.stringify(tabs)})`);
      const tab = (id) => `() => document.getElementById("document-tab-${id}")`;
      const unload = loadCores();
      try {
        const before = await valueOf(URL_FIELD);
        await typeIntoUrl(before);
        const [fromX, y] = await centre(tab(order[0]));
        const [lastX] = await centre(tab(order[2]));
        const box = await app.execute(
          `return document.getElementById("document-tab-${order[2]}").getBoundingClientRect().width;`,
        );
        move([fromX, y]);
        xdotool("mousedown", "1");
        const toX = lastX + Math.round(box / 2) - 4;
        for (let step = 1; step <= 8; step += 1) move([Math.round(fromX + ((toX - fromX) * step) / 8), y]);
        xdotool("mouseup", "1");
        await settlesTo(
          "the tabs after the drag",
          async () =>
            JSON.stringify((await shownTabs(app)).ids.filter((id) => ["first", "second", "third"].includes(id))),
          JSON.stringify([order[1], order[2], order[0]]),
        );
        await show("Third");
        assert.equal(await valueOf(URL_FIELD), before + TYPED);
      } finally {
        unload();
      }
    });
  }
});
