import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { appPerSuite, startApp } from "../lib/webdriver.mjs";
import { mainWindow, pressKeys, xdotool } from "./x-input.mjs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function start(home) {
  const app = await startApp({ env: home.env });
  await app.waitFor(
    async () => app.execute(`return document.querySelector("[aria-label='Open command palette']") !== null;`),
    { what: "the workbench header" },
  );
  return app;
}

const pressedView = (app) =>
  app.execute(
    `return [...document.querySelectorAll("[aria-label='Workbench view'] button")]
       .find((b) => b.getAttribute("aria-pressed") === "true")?.getAttribute("aria-label") ?? null;`,
  );

const paletteOpen = (app) =>
  app.execute(`return document.querySelector("dialog[aria-label='Search documents and commands']")?.open === true;`);

function windowPosition(id) {
  const shape = xdotool("getwindowgeometry", "--shell", id);
  const value = (key) => Number(new RegExp(`${key}=(\\d+)`).exec(shape)?.[1]);
  return { x: value("X"), y: value("Y") };
}

describe("workbench commands in the desktop window", () => {
  const suite = appPerSuite(start);
  let window;

  it("Ctrl+K opens the palette and Enter runs the chosen command", async () => {
    const { app } = suite;
    // The window has the keyboard once found. No click into the page: a click can reach the page
    // after the keys that follow it and take the focus from the palette's field.
    window = await mainWindow();
    await pressKeys("ctrl+k");
    await app.waitFor(() => paletteOpen(app), { what: "the command palette" });
    // The field takes the focus a frame after the dialog opens; keys typed before would go elsewhere.
    await app.waitFor(
      () => app.execute(`return document.activeElement?.getAttribute("aria-label") === "Search commands";`),
      { what: "the focus in the palette's search field" },
    );
    xdotool("type", "--delay", "20", "vertical split");
    await app.waitFor(
      async () => {
        const [query, row] = await app.execute(
          `return [document.querySelector("[aria-label='Search commands']")?.value, document.querySelector("#command-results [aria-selected=true] .truncate")?.textContent ?? null];`,
        );
        if (row === "Vertical split view") return true;
        throw new Error(`query ${JSON.stringify(query)} selects ${JSON.stringify(row)}`);
      },
      { what: "the command row selected" },
    );
    await pressKeys("Return");
    await app.waitFor(async () => !(await paletteOpen(app)), { what: "the palette to close" });
    await app.waitFor(async () => (await pressedView(app)) === "Vertical split view", { what: "the vertical layout" });
  });

  it("Ctrl+Shift+2 switches to the horizontal layout", async () => {
    const { app } = suite;
    await pressKeys("ctrl+shift+2");
    await app.waitFor(async () => (await pressedView(app)) === "Horizontal split view", {
      what: "the horizontal layout",
    });
  });

  it("dragging empty header space moves the window", async () => {
    const { app } = suite;
    const before = windowPosition(window);
    await app.execute(
      `window.headerPressed = false;
       addEventListener("mousedown", () => { window.headerPressed = true; }, { capture: true, once: true });
       return true;`,
    );
    // A real press on empty header space: the page asks the shell to move the window, which
    // then follows the pointer until the button is released.
    xdotool("mousemove", "--window", window, "900", "20");
    xdotool("mousedown", "1");
    await app.waitFor(() => app.execute(`return window.headerPressed;`), { what: "the press in the page" });
    // The move starts once the page's request reaches the shell, a moment after the press; the
    // pointer goes on moving with the button down, as a hand would, until the window follows.
    let moved = false;
    for (let step = 0; step < 60 && !moved; step += 1) {
      xdotool("mousemove_relative", "--", "5", "3");
      await sleep(100);
      const now = windowPosition(window);
      moved = now.x !== before.x || now.y !== before.y;
    }
    for (let step = 0; step < 3; step += 1) {
      xdotool("mousemove_relative", "--", "5", "3");
      await sleep(50);
    }
    xdotool("mouseup", "1");
    assert.ok(moved, "the window did not follow the pointer");
    await sleep(200);
    const after = windowPosition(window);
    assert.ok(
      after.x > before.x && after.y > before.y,
      `moved from ${JSON.stringify(before)} to ${JSON.stringify(after)}`,
    );
  });
});
