import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, it } from "node:test";
import { appPerSuite, startApp } from "../lib/webdriver.mjs";

const CONTROL = "\uE009";
const SHIFT = "\uE008";
const ENTER = "\uE007";

async function start(home) {
  const app = await startApp({ env: home.env });
  await app.waitFor(
    async () => app.execute(`return document.querySelector("[aria-label='Open command palette']") !== null;`),
    { what: "the workbench header" },
  );
  return app;
}

/** Types keys into the focused element (the body when nothing has the focus). */
async function typeKeys(app, selector, text) {
  const element = await app.command("POST", "/element", { using: "css selector", value: selector });
  const id = Object.values(element)[0];
  await app.command("POST", `/element/${id}/value`, { text });
}

const pressedView = (app) =>
  app.execute(
    `return [...document.querySelectorAll("[aria-label='Workbench view'] button")]
       .find((b) => b.getAttribute("aria-pressed") === "true")?.getAttribute("aria-label") ?? null;`,
  );

const paletteOpen = (app) =>
  app.execute(`return document.querySelector("dialog[aria-label='Search documents and commands']")?.open === true;`);

/** The X window of the application's main window and its position on the screen. */
function windowPosition() {
  const id = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "Yorl"], { encoding: "utf8" })
    .trim()
    .split("\n")[0];
  const shape = execFileSync("xdotool", ["getwindowgeometry", "--shell", id], { encoding: "utf8" });
  const value = (key) => Number(new RegExp(`${key}=(\\d+)`).exec(shape)?.[1]);
  return { id, x: value("X"), y: value("Y") };
}

function hasXdotool() {
  try {
    execFileSync("xdotool", ["version"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

describe("workbench commands in the desktop window", () => {
  const suite = appPerSuite(start);

  it("Ctrl+K opens the palette and Enter runs the chosen command", async () => {
    const { app } = suite;
    await typeKeys(app, "body", `${CONTROL}k${CONTROL}`);
    await app.waitFor(() => paletteOpen(app), { what: "the command palette" });
    await typeKeys(app, "[aria-label='Search commands']", "vertical split");
    await app.waitFor(
      async () =>
        app
          .execute(`return document.querySelector("[aria-selected=true]")?.textContent ?? null;`)
          .then((text) => text === "Vertical split view"),
      { what: "the command row selected" },
    );
    await typeKeys(app, "[aria-label='Search commands']", ENTER);
    await app.waitFor(async () => !(await paletteOpen(app)), { what: "the palette to close" });
    await app.waitFor(async () => (await pressedView(app)) === "Vertical split view", { what: "the vertical layout" });
  });

  it("Ctrl+Shift+2 switches to the horizontal layout", async () => {
    const { app } = suite;
    await typeKeys(app, "body", `${CONTROL}${SHIFT}2${SHIFT}${CONTROL}`);
    await app.waitFor(async () => (await pressedView(app)) === "Horizontal split view", {
      what: "the horizontal layout",
    });
  });

  it(
    "dragging empty header space moves the window",
    { skip: !hasXdotool() && "xdotool is not installed" },
    async () => {
      const before = windowPosition();
      // A real press on the header's empty strip: the page asks the shell to move the window,
      // which then follows the pointer until the button is released.
      const box = await suite.app.execute(
        `const r = document.querySelector("header[data-window-drag-region]").getBoundingClientRect();
       return { x: Math.round(r.right - 4), y: Math.round(r.top + r.height / 2) };`,
      );
      const run = (...args) => execFileSync("xdotool", args);
      run("mousemove", "--window", before.id, String(box.x - 300), String(box.y));
      run("mousedown", "1");
      for (let step = 1; step <= 10; step += 1) {
        run("mousemove_relative", "--", "10", "6");
      }
      run("mouseup", "1");
      await suite.app.waitFor(
        async () => {
          const after = windowPosition();
          return after.x !== before.x || after.y !== before.y;
        },
        { what: "the window to move", timeout: 5000 },
      );
      const after = windowPosition();
      assert.ok(
        after.x > before.x && after.y > before.y,
        `moved from ${JSON.stringify(before)} to ${JSON.stringify(after)}`,
      );
    },
  );
});
