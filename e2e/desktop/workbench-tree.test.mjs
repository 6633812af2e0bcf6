import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { appPerSuite } from "../lib/webdriver.mjs";
import { createFolder, createSavedRequest, shownTabs, shownTree, startWorkbench } from "./workbench-driver.mjs";
import { mainWindow, xdotool } from "./x-input.mjs";

// The window answers WebDriver's input commands (actions, element click, send keys) with
// "unsupported operation", so the pointer and the keys are real X input through xdotool: a
// press, a slow move and a release make WebKit run its own HTML drag and drop.

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** The application's window and where the page's origin lies in it. */
async function pageInWindow(app) {
  const window = await mainWindow();
  await app.execute(
    `window.__pointerSeen = null;
     document.addEventListener("pointermove", (e) => { window.__pointerSeen = [e.clientX, e.clientY]; }, { once: true });
     return true;`,
  );
  xdotool("mousemove", "--window", window, "600", "400");
  await sleep(50);
  xdotool("mousemove", "--window", window, "601", "401");
  const seen = await app.waitFor(() => app.execute(`return window.__pointerSeen;`), {
    what: "the pointer in the page",
  });
  return { window, dx: 601 - seen[0], dy: 401 - seen[1] };
}

/** A point of the element matching `selector`, at fractions of its width and height, in the page. */
function pointOf(app, selector, fx = 0.5, fy = 0.5) {
  return app.execute(
    `const box = document.querySelector(arguments[0])?.getBoundingClientRect();
     return box ? [Math.round(box.left + box.width * arguments[1]), Math.round(box.top + box.height * arguments[2])] : null;`,
    [selector, fx, fy],
  );
}

/**
 * Presses on `from`, moves to `to` in steps and, once `over()` says the page shows the drag over
 * the target (the toolkit delivers drag motion at its own pace), releases there.
 */
async function dragWithPointer(app, page, from, to, over) {
  const at = ([x, y]) => xdotool("mousemove", "--window", page.window, String(x + page.dx), String(y + page.dy));
  at(from);
  await sleep(150);
  xdotool("mousedown", "1");
  await sleep(100);
  for (let step = 1; step <= 10; step += 1) {
    at([from[0] + ((to[0] - from[0]) * step) / 10, from[1] + ((to[1] - from[1]) * step) / 10].map(Math.round));
    await sleep(50);
  }
  let wiggle = 0;
  await app.waitFor(
    async () => {
      at([to[0] + (wiggle++ % 2), to[1]]);
      return over();
    },
    { what: "the drag over its target", timeout: 5000, interval: 150 },
  );
  xdotool("mouseup", "1");
  // The drag session ends in the toolkit a moment after the release.
  await sleep(500);
}

/** Names of the saved documents by folder, each list in the order shown. */
const byFolder = async (app) => {
  const groups = {};
  for (const d of (await shownTree(app)).documents) (groups[d.folder] ??= []).push(d.name);
  return JSON.stringify(groups, Object.keys(groups).sort());
};
const expectFolders = (app, expected, what) =>
  app.waitFor(
    async () => {
      const shown = await byFolder(app);
      if (shown === JSON.stringify(expected, Object.keys(expected).sort())) return true;
      throw new Error(shown);
    },
    { what },
  );

const rowOf = async (app, name) => {
  const tree = await shownTree(app);
  const document = tree.documents.find((d) => d.name === name);
  assert.ok(document, `no row "${name}" in ${JSON.stringify(tree)}`);
  return `[data-sidebar-document-id="${document.id}"]`;
};

describe("the document tree and the tab strip in the window", () => {
  const suite = appPerSuite(startWorkbench);

  it("moves a dragged request into a folder, and one dropped on the lower half of a row in after it", async () => {
    const { app } = suite;
    for (const name of ["One", "Two", "Three"]) await createSavedRequest(app, name);
    await createFolder(app, "Box");

    const page = await pageInWindow(app);
    const shows = (selector) => () => app.execute(`return document.querySelector(arguments[0]) !== null;`, [selector]);
    const drag = async (source, target, fy, over) =>
      dragWithPointer(app, page, await pointOf(app, `${source} button`), await pointOf(app, target, 0.5, fy), over);
    await drag(await rowOf(app, "One"), "section[data-folder-id] > div", 0.5, shows("[data-drop-highlight]"));
    await app.waitFor(async () => (await shownTree(app)).documents.find((d) => d.name === "One")?.folder === "Box", {
      what: "One in Box",
    });
    const one = await rowOf(app, "One");
    await drag(await rowOf(app, "Three"), one, 0.8, shows(`${one} [data-drop-indicator=after]`));
    await expectFolders(app, { Box: ["One", "Three"], "": ["Two"] }, "Three after One in Box");
    // A drop on the upper half of a row lands before it, here back at the root before Two.
    const two = await rowOf(app, "Two");
    await drag(await rowOf(app, "Three"), two, 0.2, shows(`${two} [data-drop-indicator=before]`));
    await expectFolders(app, { Box: ["One"], "": ["Three", "Two"] }, "Three before Two at the root");
  });

  it("moves the focused tab with Alt+Shift+Arrow, no further than the last place", async () => {
    const { app } = suite;
    const { ids, selected } = await shownTabs(app);
    assert.ok(ids.length >= 3, JSON.stringify(ids));
    const last = ids.at(-1);
    assert.equal(selected, last);
    // A real click on the tab focuses it and gives the window the keyboard.
    const page = await pageInWindow(app);
    const [x, y] = await pointOf(app, `#document-tab-${last}`, 0.3);
    xdotool("mousemove", "--window", page.window, String(x + page.dx), String(y + page.dy));
    xdotool("click", "1");
    const keys = (chord) => xdotool("key", "--clearmodifiers", chord);

    keys("alt+shift+Left");
    const moved = [...ids.slice(0, -2), last, ids.at(-2)];
    await app.waitFor(async () => JSON.stringify((await shownTabs(app)).ids) === JSON.stringify(moved), {
      what: "the tab one place to the left",
    });
    const focus = () => app.execute(`return document.activeElement?.id ?? null;`);
    assert.equal(await focus(), `document-tab-${last}`);
    assert.equal((await shownTabs(app)).selected, last);

    keys("alt+shift+Right");
    await sleep(100);
    keys("alt+shift+Right");
    await app.waitFor(async () => JSON.stringify((await shownTabs(app)).ids) === JSON.stringify(ids), {
      what: "the tab back at the end",
    });
    // Past the autosave delay the order is still the one shown.
    await new Promise((resolve) => setTimeout(resolve, 400));
    assert.deepEqual((await shownTabs(app)).ids, ids);
    assert.equal(await focus(), `document-tab-${last}`);
  });
});
