// Start of the window on a project folder of many small request documents, beside the start of
// the same window on the project a fresh home makes (run under Xvfb by project_scale.sh).
//
// Each start is of a fresh home: the window is started once so that it makes its workspace,
// closed, and the workspace's project folder is then filled with N request files in F folders
// (directories under documents/), as another program or a teammate's commit would leave them.
// The window is then started on it and timed from launch (the wall clock a wrapper reads just
// before it becomes the program) to:
//   workbench  the workbench shown with the project's documents in its sidebar
//   settled    the load's own save done as well (the frame no longer busy)
// The memory is the resident set of the program and every WebKit helper it starts (web, network
// processes), summed and sampled every 50 ms from launch until settled plus 2 s; its peak is
// given. `load_project` is then called from the page and the bytes of its answer counted.
//
// Goals: 10,000 documents start (settled) within 3x the empty project's start, 50,000 within
// 10x; the peak memory at most 1.5x the empty project's plus the bytes of the files written.
//
// Then, with the window open and settled, the project folder is changed as another program or a
// pull changes it, one kind of change after the other (see `outsideChanges`: a request edited in
// place, one added, one deleted, one renamed in its folder, one moved from another folder, and
// one changed under an unsaved edit), each timed to:
//   shown    its sign in the page (the row with the new name, the row gone, the choice offered
//            for the unsaved edit), from the moment the files were written
//   stall    the longest the page did not run a timer, from the write until 2 s after it showed
// Goal: at 50,000 documents each shown within 1 s and no stall over 100 ms.
//
// Environment: PROJECT_SCALE_SIZES (default "1000 10000 50000"), PROJECT_SCALE_RUNS (starts a
// size, median taken; default 3, 1 for 50,000), PROJECT_SCALE_BINARY (default the test build),
// PROJECT_SCALE_TIMEOUT (seconds a start may take before it is given up; default 300).
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { BUILD_BIN, descendants, makeHome, startApp } from "../e2e/lib/webdriver.mjs";

const IDENTIFIER = "app.yorl.desktop";
const SIZES = (process.env.PROJECT_SCALE_SIZES ?? "1000 10000 50000").split(/\s+/).filter(Boolean).map(Number);
const RUNS = Number(process.env.PROJECT_SCALE_RUNS ?? 0);
const BINARY = process.env.PROJECT_SCALE_BINARY ?? path.join(BUILD_BIN, "yorl-automation");
const TIMEOUT = Number(process.env.PROJECT_SCALE_TIMEOUT ?? 300) * 1000;
/** How long an outside change may take to show before it is given up (and counted as never shown). */
const CHANGE_LIMIT = Math.min(TIMEOUT, 90_000);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** 20 folders up to 10,000 documents, one more for every 500 beyond, at most 100. */
export const folderCount = (documents) => Math.min(100, Math.max(20, Math.ceil(documents / 500)));

/**
 * Writes `count` small GET requests into the project folder, spread evenly over the folders
 * (directories under documents/); answers the bytes written.
 */
export function writeRequests(folder, count) {
  const folders = folderCount(count);
  let bytes = 0;
  for (let f = 0; f < folders; f++)
    mkdirSync(path.join(folder, "documents", `group-${String(f).padStart(3, "0")}`), { recursive: true });
  for (let n = 0; n < count; n++) {
    const group = `group-${String(n % folders).padStart(3, "0")}`;
    const id = `scale-${String(n).padStart(6, "0")}`;
    const text = `${JSON.stringify(
      {
        yorl: 1,
        id,
        kind: "http",
        name: `Request ${String(n).padStart(6, "0")}`,
        method: "GET",
        url: `http://127.0.0.1:9/items/${n}`,
      },
      null,
      2,
    )}\n`;
    writeFileSync(path.join(folder, "documents", group, `${id}.yaml`), text);
    bytes += Buffer.byteLength(text);
  }
  return bytes;
}

/** A wrapper that records the wall clock in milliseconds, then becomes `binary`. */
function launchRecorder(binary) {
  const dir = mkdtempSync(path.join(tmpdir(), "yorl-bench-scale-"));
  const launchFile = path.join(dir, "launched");
  const wrapper = path.join(dir, "launch");
  writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > "${launchFile}"\nexec "${binary}" "$@"\n`);
  chmodSync(wrapper, 0o755);
  return {
    wrapper,
    launchedAt: () => Number(readFileSync(launchFile, "utf8").trim()) / 1e6,
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

/** The resident set, in bytes, of every process below the driver (the program and its helpers). */
function treeRss(driverPid) {
  let total = 0;
  for (const pid of descendants(driverPid)) {
    try {
      const kb = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))?.[1];
      total += Number(kb ?? 0) * 1024;
    } catch {
      // gone between the listing and the read
    }
  }
  return total;
}

/** Samples `treeRss` every 50 ms until stopped; answers the peak. */
function sampleMemory(driverPid) {
  let peak = 0;
  let running = true;
  const done = (async () => {
    while (running) {
      peak = Math.max(peak, treeRss(driverPid));
      await sleep(50);
    }
  })();
  return {
    async stop() {
      running = false;
      await done;
      return peak;
    },
  };
}

/**
 * In the page: waits until the condition holds, polling on its own timers, and answers the page
 * clock's wall time of the first look that saw it. Run again after a navigation.
 */
const WAIT_IN_PAGE = `const [what, done] = arguments;
  const workbench = () => document.querySelector("header [aria-label='Select workspace']") !== null &&
    (what.documents === 0 || document.querySelector("[data-testid=document-tree] [data-sidebar-document-id]") !== null);
  const settled = () => workbench() && document.querySelector("[data-testid=app-frame]")?.getAttribute("aria-busy") === "false";
  const test = what.settled ? settled : workbench;
  const look = () => {
    if (test()) return done(performance.timeOrigin + performance.now());
    const failed = document.querySelector("[data-testid=load-error]")?.textContent;
    if (failed) return done({ failed });
    setTimeout(look, 10);
  };
  look();`;

async function waitInPage(app, what) {
  const deadline = Date.now() + TIMEOUT;
  for (;;) {
    let answer;
    try {
      answer = await app.executeAsync(WAIT_IN_PAGE, [what]);
    } catch (error) {
      // A script cut off by the page's own navigation, or one that ran past the driver's script
      // timeout while the page was busy: look again.
      if (Date.now() > deadline)
        throw new Error(`no ${what.settled ? "settled" : "workbench"} start: ${error.message}`);
      await sleep(50);
      continue;
    }
    // A load that failed shows its sentence instead of the workbench: the start is reported with it.
    if (typeof answer === "object" && answer !== null)
      throw new Error(`the load failed: ${answer.failed.slice(0, 200)}`);
    return answer;
  }
}

/** The bytes of the answer to load_project for the workspace, as the page receives them. */
function loadProjectBytes(app, id) {
  return app.executeAsync(
    `const [id, done] = arguments;
     fetch("ipc://localhost/load_project", {
       method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify({ id }),
     }).then(async (r) => done((await r.arrayBuffer()).byteLength), (e) => done(-1));`,
    [id],
  );
}

/** A fresh home whose workspace's project folder holds `documents` requests; the app closed again. */
async function preparedHome(documents) {
  const home = makeHome();
  const app = await startApp({ env: home.env, binary: BINARY });
  let id;
  try {
    await waitInPage(app, { documents: 0, settled: true });
    const loaded = await app.invokeFromPage("load_persistence", {});
    id = loaded.body?.activeWorkspaceId;
    if (!id) throw new Error(`no active workspace: ${JSON.stringify(loaded).slice(0, 300)}`);
  } finally {
    await app.close();
  }
  const folder = path.join(home.data, IDENTIFIER, "projects", id);
  if (!existsSync(path.join(folder, "yorl.yaml"))) throw new Error(`no project folder at ${folder}`);
  const bytes = documents === 0 ? 0 : writeRequests(folder, documents);
  return { home, id, bytes, folder };
}

/** Answers the id and name of each document row the sidebar draws, top first. */
const DRAWN_ROWS = `return [...document.querySelectorAll("[data-testid=document-tree] [data-sidebar-document-id]")].map((row) =>
    ({ id: row.dataset.sidebarDocumentId, name: row.querySelector("[data-document-name]")?.textContent }));`;

/** In the page: from now on, the longest gap between two runs of a 5 ms timer. */
const WATCH_STALLS = `const state = { last: performance.now(), longest: 0, running: true };
  const tick = () => {
    const now = performance.now();
    state.longest = Math.max(state.longest, now - state.last);
    state.last = now;
    if (state.running) setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
  window.__benchStalls = state;`;

/**
 * In the page: waits until what the change should show is drawn (the row of a document with a
 * name, a row gone, the choice a file changed under unsaved edits offers); answers the page clock
 * then.
 */
const WAIT_FOR_SIGN = `const [sign, done] = arguments;
  const row = () => document.querySelector('[data-testid=document-tree] [data-sidebar-document-id="' + sign.id + '"]');
  const shown = () => {
    if (sign.kind === "idle") return true;
    if (sign.kind === "gone") return row() === null;
    if (sign.kind === "notice") return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Keep my edits");
    return row()?.querySelector("[data-document-name]")?.textContent === sign.name;
  };
  const until = performance.now() + sign.limit;
  const look = () => {
    if (shown()) return done(performance.timeOrigin + performance.now());
    if (performance.now() > until) return done(null);
    setTimeout(look, 5);
  };
  look();`;

/** Waits until the frame has saved what it holds (no longer busy), then a little longer. */
async function quiet(app) {
  await app.waitFor(
    () =>
      app.execute(`return document.querySelector("[data-testid=app-frame]")?.getAttribute("aria-busy") === "false";`),
    { timeout: TIMEOUT, what: "a settled frame" },
  );
  await sleep(1000);
}

/** Applies one outside change to the project folder and times its sign in the page. */
async function timed(app, change, sign) {
  await quiet(app);
  await app.execute(WATCH_STALLS);
  await sleep(500);
  const written = Date.now();
  change();
  const seen = await app.executeAsync(WAIT_FOR_SIGN, [{ ...sign, limit: CHANGE_LIMIT }]);
  await sleep(2000);
  const stall = await app.execute(`window.__benchStalls.running = false; return window.__benchStalls.longest;`);
  if (seen === null) {
    const rows = await app.execute(DRAWN_ROWS);
    console.log(
      `    not shown within ${seconds(CHANGE_LIMIT)}: ${JSON.stringify(sign)}; rows ${JSON.stringify(rows.slice(0, 8))}`,
    );
  }
  return { shown: seen === null ? Number.POSITIVE_INFINITY : seen - written, stall };
}

/**
 * Opens the document whose row is `id` and edits its request URL, leaving an unsaved edit: the
 * text goes in through the field's own value setter and an input event, as typing delivers it.
 */
async function draftOf(app, id) {
  await app.execute(
    `document.querySelector('[data-testid=document-tree] [data-sidebar-document-id="' + arguments[0] + '"] button').click();`,
    [id],
  );
  await app.waitFor(
    () =>
      app.execute(`const field = document.querySelector("input[aria-label='Request URL']");
        if (!field) return false;
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        set.call(field, field.value + "/mine");
        field.dispatchEvent(new Event("input", { bubbles: true }));
        return true;`),
    { timeout: TIMEOUT, what: "the request URL field" },
  );
  await app.waitFor(
    () =>
      app.execute(
        `return document.querySelector("input[aria-label='Request URL']")?.value.endsWith("/mine") === true;`,
      ),
    { timeout: TIMEOUT, what: "the edited URL" },
  );
}

/** The kinds of outside change timed, each on a document drawn in the sidebar, as a pull makes them. */
export const CHANGES = ["idle", "edit", "add", "delete", "rename", "move", "draft"];

/**
 * With the window open on `documents` requests, changes the project folder as another program or
 * a pull does and times each change to its sign in the page:
 *   idle    nothing changed: the stalls the busy machine itself makes, to read the others by
 *   edit    a request's file written anew with another name, in place
 *   add     a new request file in the first folder
 *   delete  a request's file removed
 *   rename  a request's file given another file name in its folder (and a new name in it)
 *   move    a request's file moved from another folder into the first (with a new name)
 *   draft   the file of a request with an unsaved edit written anew (its choice shown)
 */
async function outsideChanges(app, folder, documents) {
  const folders = folderCount(documents);
  const groupOf = (n) => `group-${String(n % folders).padStart(3, "0")}`;
  const fileOf = (id) => path.join(folder, "documents", groupOf(Number(id.slice("scale-".length))), `${id}.yaml`);
  const rows = (await app.execute(DRAWN_ROWS)).filter((r) => r.id?.startsWith("scale-"));
  if (rows.length < 5) throw new Error(`too few request rows drawn: ${JSON.stringify(rows)}`);
  const named = (file, name) =>
    readFileSync(file, "utf8").replace(/"name": "[^"]*"/, `"name": ${JSON.stringify(name)}`);
  const results = {};
  for (const kind of CHANGES) {
    if (kind === "idle") {
      results[kind] = await timed(app, () => {}, { kind: "idle" });
    } else if (kind === "edit") {
      const { id, name } = rows[0];
      const text = named(fileOf(id), `${name} renamed outside`);
      results[kind] = await timed(app, () => writeFileSync(fileOf(id), text), { id, name: `${name} renamed outside` });
    } else if (kind === "add") {
      const id = `${rows[0].id}a`;
      const text = named(fileOf(rows[0].id), "Added outside").replace(/"id": "[^"]*"/, `"id": "${id}"`);
      const file = path.join(path.dirname(fileOf(rows[0].id)), `${id}.yaml`);
      results[kind] = await timed(app, () => writeFileSync(file, text), { id, name: "Added outside" });
    } else if (kind === "delete") {
      const { id } = rows[2];
      results[kind] = await timed(app, () => rmSync(fileOf(id)), { kind: "gone", id });
    } else if (kind === "rename") {
      const { id } = rows[3];
      const text = named(fileOf(id), "Renamed in its folder");
      const to = path.join(path.dirname(fileOf(id)), "renamed-in-its-folder.yaml");
      results[kind] = await timed(
        app,
        () => {
          writeFileSync(to, text);
          rmSync(fileOf(id));
        },
        { id, name: "Renamed in its folder" },
      );
    } else if (kind === "move") {
      // From the second folder into the first, between the first folder's first two requests.
      const id = `scale-${String(folders + 1).padStart(6, "0")}`;
      const from = fileOf(id);
      const to = path.join(path.dirname(fileOf(rows[0].id)), `${id}.yaml`);
      const text = named(from, "Moved outside");
      results[kind] = await timed(
        app,
        () => {
          writeFileSync(to, text);
          rmSync(from);
        },
        { id, name: "Moved outside" },
      );
    } else {
      const { id } = rows[4];
      await draftOf(app, id);
      const text = readFileSync(fileOf(id), "utf8").replace(/"url": "[^"]*"/, `"url": "http://127.0.0.1:9/theirs"`);
      results[kind] = await timed(app, () => writeFileSync(fileOf(id), text), { kind: "notice" });
    }
  }
  return results;
}

async function oneStart(documents) {
  const { home, id, bytes, folder } = await preparedHome(documents);
  const recorder = launchRecorder(BINARY);
  let app;
  try {
    app = await startApp({ env: home.env, binary: recorder.wrapper });
    await app.command("POST", "/timeouts", { script: TIMEOUT });
    const memory = sampleMemory(app.driver.child.pid);
    const workbench = await waitInPage(app, { documents, settled: false }).catch(async (error) => {
      const peak = await memory.stop();
      error.message += ` (${seconds(Date.now() - recorder.launchedAt())} after launch, peak ${mib(peak)})`;
      throw error;
    });
    const settled = await waitInPage(app, { documents, settled: true });
    await sleep(2000);
    const peak = await memory.stop();
    const launched = recorder.launchedAt();
    const answer = await loadProjectBytes(app, id);
    const changes = documents === 0 ? null : await outsideChanges(app, folder, documents);
    return { workbench: workbench - launched, settled: settled - launched, peak, answer, bytes, changes };
  } finally {
    await app?.close();
    recorder.remove();
    home.remove();
    await sleep(300);
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const seconds = (ms) => `${(ms / 1000).toFixed(2)}s`;
const shownText = (ms) => (Number.isFinite(ms) ? seconds(ms) : "never");
const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(1)}MiB`;

async function measure(documents) {
  const runs = RUNS > 0 ? RUNS : documents >= 50000 ? 1 : 3;
  const starts = [];
  for (let run = 0; run < runs; run++) {
    try {
      starts.push(await oneStart(documents));
    } catch (error) {
      console.log(`  ${documents} documents: start ${run + 1} failed: ${error.message.split("\n")[0]}`);
      return null;
    }
  }
  return {
    documents,
    runs,
    workbench: median(starts.map((s) => s.workbench)),
    settled: median(starts.map((s) => s.settled)),
    peak: median(starts.map((s) => s.peak)),
    answer: median(starts.map((s) => s.answer)),
    changes:
      documents === 0
        ? null
        : Object.fromEntries(
            CHANGES.map((kind) => [
              kind,
              {
                shown: median(starts.map((s) => s.changes[kind].shown)),
                stall: median(starts.map((s) => s.changes[kind].stall)),
                each: starts.map((s) => `${shownText(s.changes[kind].shown)}/${Math.round(s.changes[kind].stall)}ms`),
              },
            ]),
          ),
    bytes: starts[0].bytes,
    each: starts.map((s) => seconds(s.settled)).join(" "),
  };
}

const GOALS = { 10000: 3, 50000: 10 };
const empty = await measure(0);
if (!empty) process.exit(1);
const row = (...cells) =>
  console.log(
    `  ${cells[0].padEnd(10)} ${cells
      .slice(1)
      .map((c, i) => c.padStart(i === 5 ? 16 : 11))
      .join(" ")}`,
  );
row("documents", "workbench", "settled", "x empty", "peak RSS", "goal RSS", "load_project");
const line = (m) => {
  const factor = m.settled / empty.settled;
  const goal = GOALS[m.documents];
  const memoryGoal = 1.5 * empty.peak + m.bytes;
  row(
    String(m.documents),
    seconds(m.workbench),
    seconds(m.settled),
    `${factor.toFixed(1)}x${goal ? (factor <= goal ? " ok" : " OVER") : ""}`,
    mib(m.peak),
    m.documents === 0 ? "" : `${mib(memoryGoal)}${m.peak <= memoryGoal ? " ok" : " OVER"}`,
    `${m.answer} B`,
  );
  if (!m.changes) return;
  const judged = m.documents === 50000;
  for (const kind of CHANGES) {
    const { shown, stall, each } = m.changes[kind];
    console.log(
      `    outside ${kind.padEnd(7)} shown ${shownText(shown)}${judged ? (shown <= 1000 ? " ok" : " OVER") : ""}` +
        `  stall ${Math.round(stall)}ms${judged ? (stall <= 100 ? " ok" : " OVER") : ""}  (each: ${each.join(" ")})`,
    );
  }
};
line(empty);
for (const documents of SIZES) {
  const m = await measure(documents);
  if (m) {
    line(m);
    console.log(
      `    (${m.runs} start(s), settled each: ${m.each}; ${folderCount(documents)} folders, ${mib(m.bytes)} of files)`,
    );
  }
}
