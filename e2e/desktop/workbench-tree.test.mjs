import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { appPerSuite, startApp } from "../lib/webdriver.mjs";
import { createFolder, createSavedRequest, shownTabs, shownTree, waitForWorkbench } from "./workbench-driver.mjs";

async function start(home) {
  const app = await startApp({ env: home.env });
  try {
    await waitForWorkbench(app);
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}

// The window answers WebDriver's input commands (actions, element click, send keys) with
// "unsupported operation", so drags and keys are dispatched in the page: DragEvents that carry
// one real DataTransfer from dragstart to drop, and key events on the focused tab, which go
// through the same handlers as a user's.

/** Drags the element matching `source` onto `target`, dropping at `fraction` of its height. */
function dragInPage(app, source, target, fraction = 0.5) {
  return app.execute(
    `const [sourceSelector, targetSelector, fraction] = arguments;
     const from = document.querySelector(sourceSelector);
     const to = document.querySelector(targetSelector);
     if (!from || !to) return false;
     const data = new DataTransfer();
     const box = to.getBoundingClientRect();
     const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height * fraction };
     const fire = (element, type, point = {}) =>
       element.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data, ...point }));
     fire(from, "dragstart");
     fire(to, "dragenter", at);
     fire(to, "dragover", at);
     fire(to, "drop", at);
     fire(from, "dragend");
     return true;`,
    [source, target, fraction],
  );
}

/** Presses a key with modifiers on the focused tab button; answers the focused tab's id after. */
async function keyOnFocusedTab(app, key, modifiers) {
  await app.execute(
    `const focused = document.activeElement;
     focused.dispatchEvent(new KeyboardEvent("keydown", { key: arguments[0], bubbles: true, cancelable: true, ...arguments[1] }));
     return true;`,
    [key, modifiers],
  );
}

/** Names of the saved documents by folder, each list in the order shown. */
const byFolder = async (app) => {
  const groups = {};
  for (const d of (await shownTree(app)).documents) (groups[d.folder] ??= []).push(d.name);
  return JSON.stringify(groups, Object.keys(groups).sort());
};
const expectFolders = (app, expected, what) =>
  app.waitFor(async () => (await byFolder(app)) === JSON.stringify(expected, Object.keys(expected).sort()), { what });

const rowOf = async (app, name) => {
  const tree = await shownTree(app);
  const document = tree.documents.find((d) => d.name === name);
  assert.ok(document, `no row "${name}" in ${JSON.stringify(tree)}`);
  return `[data-sidebar-document-id="${document.id}"]`;
};

describe("the document tree and the tab strip in the window", () => {
  const suite = appPerSuite(start);

  it("moves a dragged request into a folder, and one dropped on the lower half of a row in after it", async () => {
    const { app } = suite;
    for (const name of ["One", "Two", "Three"]) await createSavedRequest(app, name);
    await createFolder(app, "Box");

    assert.ok(await dragInPage(app, await rowOf(app, "One"), "section[data-folder-id] > div"));
    await app.waitFor(async () => (await shownTree(app)).documents.find((d) => d.name === "One")?.folder === "Box", {
      what: "One in Box",
    });
    assert.ok(await dragInPage(app, await rowOf(app, "Three"), await rowOf(app, "One"), 0.8));
    await expectFolders(app, { Box: ["One", "Three"], "": ["Two"] }, "Three after One in Box");
    // A drop on the upper half of a row lands before it, here back at the root before Two.
    assert.ok(await dragInPage(app, await rowOf(app, "Three"), await rowOf(app, "Two"), 0.2));
    await expectFolders(app, { Box: ["One"], "": ["Three", "Two"] }, "Three before Two at the root");
  });

  it("moves the focused tab with Alt+Shift+Arrow, no further than the last place", async () => {
    const { app } = suite;
    const { ids, selected } = await shownTabs(app);
    assert.ok(ids.length >= 3, JSON.stringify(ids));
    const last = ids.at(-1);
    assert.equal(selected, last);
    await app.execute(`document.getElementById("document-tab-" + arguments[0]).focus(); return true;`, [last]);

    await keyOnFocusedTab(app, "ArrowLeft", { altKey: true, shiftKey: true });
    const moved = [...ids.slice(0, -2), last, ids.at(-2)];
    await app.waitFor(async () => JSON.stringify((await shownTabs(app)).ids) === JSON.stringify(moved), {
      what: "the tab one place to the left",
    });
    const focus = () => app.execute(`return document.activeElement?.id ?? null;`);
    assert.equal(await focus(), `document-tab-${last}`);
    assert.equal((await shownTabs(app)).selected, last);

    await keyOnFocusedTab(app, "ArrowRight", { altKey: true, shiftKey: true });
    await keyOnFocusedTab(app, "ArrowRight", { altKey: true, shiftKey: true });
    await app.waitFor(async () => JSON.stringify((await shownTabs(app)).ids) === JSON.stringify(ids), {
      what: "the tab back at the end",
    });
    // Past the autosave delay the order is still the one shown.
    await new Promise((resolve) => setTimeout(resolve, 400));
    assert.deepEqual((await shownTabs(app)).ids, ids);
    assert.equal(await focus(), `document-tab-${last}`);
  });
});
