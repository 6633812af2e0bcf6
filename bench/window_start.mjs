// Start-up of the window beside the blank-page start of the same web view, each started 5
// times in a fresh home through WebKitWebDriver (run under Xvfb by window_start.sh).
//
// The launch instant is written by a wrapper that the driver starts in place of the program
// (it `exec`s it, so the wall clock read just before is the program's start). The web view's
// start is its page's `performance.timeOrigin`; the workbench's first paint is the page's
// "workbench-painted" mark, set once its first frame has been rendered. The blank page's load
// is the end of its load event (`performance.timing.loadEventEnd`).
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { BUILD_BIN, makeHome, startApp } from "../e2e/lib/webdriver.mjs";

const RUNS = 5;
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser";

/** A wrapper that records the wall clock in milliseconds, then becomes `binary`. */
function launchRecorder(binary, args) {
  const dir = mkdtempSync(path.join(tmpdir(), "yorl-bench-start-"));
  const launchFile = path.join(dir, "launched");
  const wrapper = path.join(dir, "launch");
  const quoted = args.map((a) => `'${a}'`).join(" ");
  writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > "${launchFile}"\nexec "${binary}" ${quoted} "$@"\n`);
  chmodSync(wrapper, 0o755);
  return {
    wrapper,
    launchedAt: () => Number(readFileSync(launchFile, "utf8").trim()) / 1e6,
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

async function sleep(ms) {
  await new Promise((r) => setTimeout(r, ms));
}

/** Runs `read` in a fresh start of `binary` until it answers, and returns its answer with the launch instant. */
async function oneStart(binary, args, read) {
  const home = makeHome();
  const recorder = launchRecorder(binary, args);
  let app;
  try {
    app = await startApp({ env: { ...home.env, HOME: home.base }, binary: recorder.wrapper });
    const figures = await app.waitFor(() => read(app), { timeout: 60000, interval: 20, what: "the page" });
    return { launchedAt: recorder.launchedAt(), ...figures };
  } finally {
    await app?.close();
    recorder.remove();
    home.remove();
    await sleep(300);
  }
}

const readWorkbench = (app) =>
  app.execute(`const mark = performance.getEntriesByName("workbench-painted", "mark")[0];
    return mark ? { origin: performance.timeOrigin, painted: mark.startTime } : null;`);

const readBlank = (app) =>
  app.execute(`const t = performance.timing;
    return t.loadEventEnd > 0 ? { origin: performance.timeOrigin, loaded: t.loadEventEnd - performance.timeOrigin } : null;`);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const seconds = (ms) => (ms / 1000).toFixed(3);

const ours = [];
const theirs = [];
for (let run = 0; run < RUNS; run++) {
  const start = await oneStart(path.join(BUILD_BIN, "yorl-automation"), [], readWorkbench);
  ours.push({ up: start.origin - start.launchedAt, painted: start.painted });
  const blank = await oneStart(MINIBROWSER, ["--automation"], readBlank);
  theirs.push({ up: blank.origin - blank.launchedAt, loaded: blank.loaded });
}

const up = median(ours.map((r) => r.up));
const painted = median(ours.map((r) => r.painted));
const blankUp = median(theirs.map((r) => r.up));
const blankLoaded = median(theirs.map((r) => r.loaded));
const total = median(ours.map((r) => r.up + r.painted));
const blankTotal = median(theirs.map((r) => r.up + r.loaded));
const row = (name, a, b) => console.log(`  ${name.padEnd(40)} ${a.padStart(9)} ${b.padStart(12)}`);
row(`median of ${RUNS} starts`, "window", "MiniBrowser");
row("(a) launch -> web view up", `${seconds(up)}s`, `${seconds(blankUp)}s`);
row("(b) web view up -> painted / loaded", `${seconds(painted)}s`, `${seconds(blankLoaded)}s`);
row("launch -> painted / loaded", `${seconds(total)}s`, `${seconds(blankTotal)}s`);
// MiniBrowser makes its view only when the driver asks for one, so its (a) holds the driver's
// session set-up; the window makes its own at start.
console.log(
  `${"first workbench paint".padEnd(30)} ${seconds(painted)}s after the web view is up ` +
    `(blank page: loaded ${seconds(blankLoaded)}s after) (goal (b) <= 0.4 s)`,
);
