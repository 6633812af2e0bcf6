// The GraphQL query editor in the desktop window: its completion and diagnostics are answered
// by the GraphQL worker, a script of its own among the embedded assets, so their showing up
// proves the window loads and runs it.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { appPerSuite } from "../lib/webdriver.mjs";
import { fillCodeEditor, openThroughPalette, startWorkbench } from "./workbench-driver.mjs";

describe("the GraphQL query editor in the desktop window", () => {
  const suite = appPerSuite(startWorkbench);

  const editor = ".cm-content[aria-label='GraphQL query']";

  it("offers the operation skeletons and shows a syntax error, both from the worker", async () => {
    const { app } = suite;
    await openThroughPalette(app, "New GraphQL request");
    await app.waitFor(() => app.execute(`return document.querySelector(arguments[0]) !== null;`, [editor]), {
      what: "the query editor",
    });

    // Completion asked for at the start of an empty query.
    await fillCodeEditor(app, "GraphQL query", "");
    const offered = await app.waitFor(
      () =>
        app.execute(
          `const labels = [...document.querySelectorAll(".cm-tooltip-autocomplete .cm-completionLabel")]
             .map((label) => label.textContent);
           if (labels.length > 0) return labels;
           const content = document.querySelector(arguments[0]);
           content.focus();
           content.dispatchEvent(new KeyboardEvent("keydown", { key: " ", code: "Space", ctrlKey: true, bubbles: true, cancelable: true }));
           return null;`,
          [editor],
        ),
      { what: "the completion list", interval: 500, timeout: 20000 },
    );
    assert.deepEqual(offered, ["query", "mutation", "fragment"]);

    // Diagnostics a second after the last change.
    await fillCodeEditor(app, "GraphQL query", "query {\n  user(");
    const shown = await app.waitFor(
      () => app.execute(`return document.querySelector("[aria-label='GraphQL diagnostics']")?.textContent ?? null;`),
      { what: "the diagnostics", timeout: 20000 },
    );
    assert.equal(shown, "Expected Name, found <EOF>.2:8");
  });
});
