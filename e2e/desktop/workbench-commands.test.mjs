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
    window = await mainWindow();
    // A click into the page (below the header, which would move the window) gives it the keyboard.
    xdotool("mousemove", "--window", window, "640", "700");
    xdotool("click", "1");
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
    const before = windowPosition(window);
    // A real press on empty header space: the page asks the shell to move the window, which
    // then follows the pointer until the button is released.
    xdotool("mousemove", "--window", window, "900", "20");
    xdotool("mousedown", "1");
    // The move starts once the page's request reaches the shell; the button stays down until then.
    await sleep(500);
    for (let step = 0; step < 10; step += 1) {
      xdotool("mousemove_relative", "--", "10", "6");
      await sleep(50);
    }
    await sleep(200);
    xdotool("mouseup", "1");
    await suite.app.waitFor(
      async () => {
        const now = windowPosition(window);
        return now.x !== before.x || now.y !== before.y;
      },
      { what: "the window to move", timeout: 5000 },
    );
    await sleep(200);
    const after = windowPosition(window);
    assert.ok(
      after.x > before.x && after.y > before.y,
      `moved from ${JSON.stringify(before)} to ${JSON.stringify(after)}`,
    );
  });
});
