// The viewer's jq filter in the real window: a JSON body sent from a loopback server is stored
// and shown in the large viewer, then a filter is typed into its query bar and run. Each run is
// timed in the page, from the click on "Run query" to the frame that shows the result (the
// first row of the filtered view holds the value), and checked against the value `jq` gave.
// Between runs the filter is cleared and the body shows again. Before each run `jq FILTER FILE`
// runs on the plain file, so that both see the same load of the machine.
//   node bench/window_jq.mjs FILE FILTER RUNS
// Prints the runs, then "WINDOW-MEDIAN JQ-MEDIAN" in seconds on its last line.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { makeHome } from "../e2e/lib/webdriver.mjs";
import {
  fillField,
  openProjectWorkspace,
  requestFile,
  sendDocument,
  startWorkbench,
} from "../e2e/desktop/workbench-driver.mjs";

const [file, filter, runsText = "5"] = process.argv.slice(2);
const body = readFileSync(file);
const runs = Number(runsText);

/** Runs the jq command on the file; answers its seconds and its output. */
function jqRun() {
  const started = process.hrtime.bigint();
  const done = spawnSync("jq", ["-c", filter, file], { encoding: "utf8", maxBuffer: 1 << 30 });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  if (done.status !== 0) throw new Error(`jq failed: ${done.stderr}`);
  return { seconds, text: done.stdout.trim() };
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = createServer((request, response) => {
  response.writeHead(200, { "content-type": "application/json", "content-length": body.length });
  response.end(body);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const url = `http://127.0.0.1:${server.address().port}/large.json`;

const home = makeHome();
let app;
try {
  app = await startWorkbench(home);
  await openProjectWorkspace(app, "bench-jq", "Bench", [requestFile("large", { name: "Large", url })]);
  const outcome = await sendDocument(app, "Large", { timeout: 120000 });
  if (outcome.error || !outcome.paged) throw new Error(`the body is not in the large viewer: ${JSON.stringify(outcome)}`);

  // The text of the first row of the viewer (without its line number), or null.
  const firstRow = `return document.querySelector("[aria-label='Large response body viewer'] [data-byte-offset='0']")
    ?.children[1]?.textContent ?? null;`;
  await app.waitFor(async () => (await app.execute(firstRow))?.startsWith("{"), { what: "the body's first page" });

  const seconds = [];
  const jqSeconds = [];
  for (let run = 0; run < runs; run++) {
    const jq = jqRun();
    jqSeconds.push(jq.seconds);
    const expected = JSON.parse(jq.text);
    await fillField(app, "jq large response query", filter);
    const measured = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const viewer = () => document.querySelector("[aria-label='Large response body viewer']");
       const run = [...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === "Run query");
       const started = performance.now();
       run.click();
       // The viewer's own notes (its query's failure among them) sit beside its rows.
       const notes = (role) => [...(viewer()?.parentElement?.querySelectorAll("[role=" + role + "]") ?? [])];
       const poll = () => {
         const alert = notes("alert").find((a) => a.textContent);
         if (alert) return done({ error: alert.textContent });
         const busy = notes("status").some((s) => s.textContent.startsWith("Preparing"));
         const shown = notes("status").some((s) => s.textContent.startsWith("Showing"));
         const row = viewer()?.querySelector("[data-byte-offset='0']")?.children[1]?.textContent;
         if (!busy && shown && row !== undefined && !row.startsWith("{")) {
           return done({ ms: performance.now() - started, text: row });
         }
         requestAnimationFrame(poll);
       };
       poll();`,
    );
    if (measured.error) throw new Error(`the filter failed: ${measured.error}`);
    const shown = JSON.parse(measured.text);
    if (JSON.stringify(shown) !== JSON.stringify(expected)) {
      throw new Error(`the viewer shows ${measured.text}, jq gave ${jq.text}`);
    }
    seconds.push(measured.ms / 1000);
    // Clearing the filter brings the body back before the next run.
    await fillField(app, "jq large response query", "");
    await app.waitFor(async () => (await app.execute(firstRow))?.startsWith("{"), { what: "the body again" });
  }
  const shown = (values) => values.map((s) => s.toFixed(2)).join(" ");
  console.log(`window ${shown(seconds)} | jq ${shown(jqSeconds)}`);
  console.log(`${median(seconds).toFixed(3)} ${median(jqSeconds).toFixed(3)}`);
} finally {
  await app?.close();
  home.remove();
  server.close();
}
