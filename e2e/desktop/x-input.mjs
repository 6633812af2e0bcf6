// Real X input for the tests that need it: the window refuses WebDriver's input commands, so
// pointer and keys go through the X server with xdotool, as a user's would.
import { execFileSync } from "node:child_process";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Bounded: some xdotool commands (windowfocus --sync) wait for the X server without a limit.
export const xdotool = (...args) => execFileSync("xdotool", args, { encoding: "utf8", timeout: 15000 });

/**
 * The X window of the running application, given the keyboard. The window of the test before can
 * stay mapped for a moment while its process ends, possibly moved elsewhere by that test; pointer
 * input aimed at it would land outside the new window and the keyboard would never reach the page.
 * So this waits until one window named Yorl is left.
 *
 * There is no window manager under Xvfb to hand a new window the focus. When the test before
 * ended, its focused window took the X focus with it to the root window; the new window gets it
 * back only if its own request for the focus came after it was shown, which depends on the
 * machine's speed. Until then GTK treats the window as inactive and the page gets no keys, nor a
 * move of the window. So the focus is given here, as a window manager would, and waited for.
 */
export async function mainWindow() {
  let found = [];
  for (const deadline = Date.now() + 15000; Date.now() < deadline; await sleep(100)) {
    try {
      found = xdotool("search", "--onlyvisible", "--name", "Yorl").trim().split("\n").filter(Boolean);
    } catch {
      found = []; // xdotool exits with 1 when no window matches
    }
    if (found.length === 1) {
      xdotool("windowfocus", "--sync", found[0]);
      return found[0];
    }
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
