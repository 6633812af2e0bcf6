// Real X input for the tests that need it: the window refuses WebDriver's input commands, so
// pointer and keys go through the X server with xdotool, as a user's would.
import { execFileSync } from "node:child_process";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8" });

/**
 * The X window of the running application. The window of the test before can stay mapped for a
 * moment while its process ends, possibly moved elsewhere by that test; pointer input aimed at it
 * would land outside the new window and the keyboard would never reach the page. So this waits
 * until one window named Yorl is left.
 */
export async function mainWindow() {
  let found = [];
  for (const deadline = Date.now() + 15000; Date.now() < deadline; await sleep(100)) {
    try {
      found = xdotool("search", "--onlyvisible", "--name", "Yorl").trim().split("\n").filter(Boolean);
    } catch {
      found = []; // xdotool exits with 1 when no window matches
    }
    if (found.length === 1) return found[0];
  }
  throw new Error(`expected one visible Yorl window, found ${found.length}`);
}

/** Real key presses through the X server, into the window that has the keyboard. */
export async function pressKeys(...chords) {
  for (const chord of chords) {
    xdotool("key", "--clearmodifiers", chord);
    await sleep(80);
  }
}
