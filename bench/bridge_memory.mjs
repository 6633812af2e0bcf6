// What large command calls leave behind in the application's own process: the resident set
// (VmRSS) of the window's process once its page has shown, then CALLS calls of import_collection
// sent at once from the page, each with MIB MiB of arguments (a text source whose content no
// importer reads), and again once every call was answered and the process was idle IDLE seconds.
//   node bench/bridge_memory.mjs CALLS MIB IDLE
// Prints the answers, then "START-MIB PEAK-MIB IDLE-MIB" on its last line.
import { readFileSync } from "node:fs";
import { commandName, descendants, makeHome, startShown } from "../e2e/lib/webdriver.mjs";

const [calls = "32", mib = "20", idle = "10"] = process.argv.slice(2).map(Number);

const rss = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) / 1024;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const home = makeHome();
let app;
try {
  app = await startShown(home);
  // The driver's own child: a process the program forks for a moment carries the same name.
  const parentOf = (child) => Number(readFileSync(`/proc/${child}/stat`, "utf8").split(") ")[1].split(" ")[1]);
  const pid = descendants(app.driver.child.pid).find(
    (child) => commandName(child) === "yorl-automation" && parentOf(child) === app.driver.child.pid,
  );
  await sleep(3000);
  const start = rss(pid);
  let peak = start;
  const sampler = setInterval(() => {
    peak = Math.max(peak, rss(pid));
  }, 100);
  const answers = await app.executeAsync(
    `const [calls, mib, done] = arguments;
     const content = "x".repeat(mib << 20);
     const body = JSON.stringify({ source: { kind: "text", name: "a.json", content }, workspaceId: "w", importId: "i" });
     const sent = [];
     for (let i = 0; i < calls; i += 1) {
       sent.push(fetch("ipc://localhost/import_collection", {
         method: "POST", headers: { "content-type": "application/json" }, body,
       }).then(async (r) => r.status + " " + (await r.text()).slice(0, 120), (e) => "failed " + String(e)));
     }
     Promise.all(sent).then(done);`,
    [calls, mib],
  );
  const counted = new Map();
  for (const answer of answers) counted.set(answer, (counted.get(answer) ?? 0) + 1);
  for (const [answer, count] of counted) console.log(`${count} x ${answer}`);
  await sleep(idle * 1000);
  clearInterval(sampler);
  console.log(`${start.toFixed(0)} ${peak.toFixed(0)} ${rss(pid).toFixed(0)}`);
} finally {
  await app?.close();
  home.remove();
}
