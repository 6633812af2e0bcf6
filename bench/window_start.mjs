// Start-up of the window beside the blank-page start of the same web view, each started 5
// times in a fresh home through WebKitWebDriver (run under Xvfb by window_start.sh); each home
// of the window is then started once more, the start of a user who has run it before (the
// workspace is opened from its folder, with its history, instead of being created).
//
// The launch instant is written by a wrapper that the driver starts in place of the program
// (it `exec`s it, so the wall clock read just before is the program's start). The web view's
// start is its page's `performance.timeOrigin`; the workbench's first paint is the page's
// "workbench-painted" mark, set once its first frame has been rendered. The blank page's load
// is the end of its load event (`performance.timing.loadEventEnd`).
//
// The blank page says how soon the web view can load, not how soon it can draw: the window's
// first frame (its base colour) goes out before the interface's script has run, and the web view
// draws no next frame until its compositor has finished the first, which under Xvfb's software
// OpenGL takes some 0.35 s at the window's size, most of it clearing the new window-sized buffers
// the rasteriser draws into (their memory faulted in page by page). So the same web view
// also opens a page that writes a line of text after its first frame: the time its text is
// painted, (e), is the least any page that draws after its first frame can reach here. Its
// window is first sized so that the page has the window's own viewport: the compositor's first
// frame takes longer the more pixels it has (~50 ms more at the window's size than at
// MiniBrowser's own, here), so a smaller page would set the floor too low.
//
// In five more fresh starts, build/bin/yorl_screen_watch watches the screen for the workbench's
// first pixels (the green of its Send button): the web view composites a painted frame on a
// thread of its own, and under Xvfb that is software OpenGL, whose first frames compile their
// shaders first, so the screen can show the workbench well after the page has painted it.
import { spawn } from "node:child_process";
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

/** Watches the band of the screen where the workbench's Send button shows; `shownAt()` is its wall-clock time. */
function watchScreen() {
  const watcher = spawn(path.join(BUILD_BIN, "yorl_screen_watch"), ["80", "60", "60"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let output = "";
  watcher.stdout.on("data", (chunk) => (output += chunk));
  const shown = () => output.match(/shown ([0-9.]+)/)?.[1];
  return {
    async shownAt() {
      for (let waited = 0; shown() === undefined && waited < 5000; waited += 20) await sleep(20);
      watcher.kill();
      return shown() === undefined ? NaN : Number(shown());
    },
  };
}

/** The page's viewport, as a script expression the driver evaluates in the page. */
const PAGE_VIEWPORT = "{ width: innerWidth, height: innerHeight }";

/** Resizes the driven window so that its page's viewport is `viewport` (its frame kept as it is). */
async function fitViewport(app, viewport) {
  const rect = await app.command("GET", "/window/rect");
  const inner = await app.execute(`return ${PAGE_VIEWPORT};`);
  await app.command("POST", "/window/rect", {
    width: rect.width + viewport.width - inner.width,
    height: rect.height + viewport.height - inner.height,
  });
}

/**
 * Runs `read` in a fresh start of `binary` until it answers, and returns its answer with the
 * launch instant and, when `watch` is set, the moment the screen showed the workbench. With
 * `viewport` the window is first sized to give its page that viewport, then `open` is loaded.
 */
async function oneStart(binary, args, read, { watch = false, reuse = null, open = null, viewport = null } = {}) {
  const home = reuse ?? makeHome();
  const recorder = launchRecorder(binary, args);
  let app;
  try {
    const screen = watch ? watchScreen() : null;
    app = await startApp({ env: { ...home.env, HOME: home.base }, binary: recorder.wrapper });
    if (viewport) await fitViewport(app, viewport);
    if (open) await app.command("POST", "/url", { url: open });
    const figures = await app.waitFor(() => read(app), { timeout: 60000, interval: 20, what: "the page" });
    const shownAt = screen ? await screen.shownAt() : NaN;
    return { launchedAt: recorder.launchedAt(), shownAt, ...figures };
  } finally {
    await app?.close();
    recorder.remove();
    if (!reuse) home.remove();
    await sleep(300);
  }
}

const readWorkbench = (app) =>
  app.execute(`const mark = performance.getEntriesByName("workbench-painted", "mark")[0];
    return mark ? { origin: performance.timeOrigin, painted: mark.startTime, viewport: ${PAGE_VIEWPORT} } : null;`);

const SECOND_FRAME_PAGE = `<!doctype html><html><head><meta charset="utf-8">
<style>html,body{background:#0b0d13;color:#ddd;margin:0}</style></head><body><script>
requestAnimationFrame(() => setTimeout(() => {
  const line = document.createElement("p");
  line.textContent = "Workspace";
  document.body.append(line);
  requestAnimationFrame((frameStart) => setTimeout(() => {
    const paint = performance.getEntriesByName("first-contentful-paint", "paint")[0];
    performance.mark("text-painted", { startTime: paint && paint.startTime >= frameStart ? paint.startTime : performance.now() });
  }, 0));
}, 0));
</script></body></html>`;

const readSecondFrame = (app) =>
  app.execute(`const mark = performance.getEntriesByName("text-painted", "mark")[0];
    return mark ? { painted: mark.startTime, viewport: ${PAGE_VIEWPORT} } : null;`);

const readBlank = (app) =>
  app.execute(`const t = performance.timing;
    return t.loadEventEnd > 0 ? { origin: performance.timeOrigin, loaded: t.loadEventEnd - performance.timeOrigin } : null;`);

const median = (values) => {
  const known = values.filter((value) => !Number.isNaN(value)).sort((a, b) => a - b);
  return known.length === 0 ? NaN : known[Math.floor(known.length / 2)];
};
const seconds = (ms) => (ms / 1000).toFixed(3);

const ours = [];
const again = [];
const theirs = [];
const secondFrame = [];
const onScreen = [];
let viewport = null;
let secondFrameViewport = null;
const pageDir = mkdtempSync(path.join(tmpdir(), "yorl-bench-page-"));
const secondFramePage = path.join(pageDir, "second-frame.html");
writeFileSync(secondFramePage, SECOND_FRAME_PAGE);
const binary = path.join(BUILD_BIN, "yorl-automation");
for (let run = 0; run < RUNS; run++) {
  const home = makeHome();
  try {
    const start = await oneStart(binary, [], readWorkbench, { reuse: home });
    ours.push({ up: start.origin - start.launchedAt, painted: start.painted });
    viewport = start.viewport;
    const later = await oneStart(binary, [], readWorkbench, { reuse: home });
    again.push(later.painted);
  } finally {
    home.remove();
  }
  // The screen is watched in a start of its own: the watcher reads the screen every millisecond,
  // which keeps the X server busy beside the window's own drawing and, here, put ~50 ms on the
  // page's paint of the start it watched.
  const watched = await oneStart(binary, [], readWorkbench, { watch: true });
  onScreen.push(watched.shownAt - watched.origin);
  const blank = await oneStart(MINIBROWSER, ["--automation"], readBlank);
  theirs.push({ up: blank.origin - blank.launchedAt, loaded: blank.loaded });
  const drawn = await oneStart(MINIBROWSER, ["--automation"], readSecondFrame, {
    open: `file://${secondFramePage}`,
    viewport,
  });
  secondFrame.push(drawn.painted);
  secondFrameViewport = drawn.viewport;
}
rmSync(pageDir, { recursive: true, force: true });

const up = median(ours.map((r) => r.up));
const painted = median(ours.map((r) => r.painted));
const shown = median(onScreen);
const blankUp = median(theirs.map((r) => r.up));
const blankLoaded = median(theirs.map((r) => r.loaded));
const total = median(ours.map((r) => r.up + r.painted));
const blankTotal = median(theirs.map((r) => r.up + r.loaded));
const row = (name, a, b) => console.log(`  ${name.padEnd(40)} ${a.padStart(9)} ${b.padStart(12)}`);
row(`median of ${RUNS} starts`, "window", "MiniBrowser");
row("(a) launch -> web view up", `${seconds(up)}s`, `${seconds(blankUp)}s`);
row("(b) web view up -> painted / loaded", `${seconds(painted)}s`, `${seconds(blankLoaded)}s`);
row("(c) web view up -> workbench on screen", `${seconds(shown)}s`, "");
row("(d) (b) when the home was started before", `${seconds(median(again))}s`, "");
row("(e) text painted after the first frame", "", `${seconds(median(secondFrame))}s`);
row("launch -> painted / loaded", `${seconds(total)}s`, `${seconds(blankTotal)}s`);
// The median hides how far single starts spread on a shared machine.
console.log(`  (b) of each start: ${ours.map((r) => seconds(r.painted)).join(" ")}`);
const size = (v) => (v ? `${v.width}x${v.height}` : "?");
console.log(`  page viewport: window ${size(viewport)}, (e) ${size(secondFrameViewport)}`);
// MiniBrowser makes its view only when the driver asks for one, so its (a) holds the driver's
// session set-up; the window makes its own at start.
console.log(
  `${"first workbench paint".padEnd(30)} ${seconds(painted)}s after the web view is up, on screen ` +
    `${seconds(shown)}s after (blank page: loaded ${seconds(blankLoaded)}s after; text drawn after the first frame ` +
    `${seconds(median(secondFrame))}s after) (goal (b) <= 0.4 s)`,
);
