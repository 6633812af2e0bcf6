import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { BUILD_BIN, ROOT, commandName, descendants, makeHome, startApp, startShown } from "../lib/webdriver.mjs";

const ARTIFACTS = path.join(ROOT, "build", "e2e-artifacts");

/** The environment of every web process the window started, each as a Map of name to value. */
function webProcessEnvironments(app) {
  return descendants(app.driver.child.pid)
    .filter((pid) => commandName(pid) === "WebKitWebProces")
    .map(
      (pid) =>
        new Map(
          readFileSync(`/proc/${pid}/environ`, "utf8")
            .split("\0")
            .filter((entry) => entry.includes("="))
            .map((entry) => [entry.slice(0, entry.indexOf("=")), entry.slice(entry.indexOf("=") + 1)]),
        ),
    );
}

describe("desktop shell", () => {
  let app;
  let home;
  let foreign;
  let foreignHits = 0;

  before(async () => {
    home = makeHome();
    foreign = createServer((_req, res) => {
      foreignHits += 1;
      res.writeHead(200, { "content-type": "text/html" });
      res.end("<p id=foreign>foreign page</p>");
    });
    await new Promise((r) => foreign.listen(0, "127.0.0.1", r));
    app = await startShown(home);
  });

  after(async () => {
    await app?.close();
    foreign?.close();
    home?.remove();
  });

  it("shows the interface from the embedded assets in a secure context", async () => {
    // The application factory redirects the opened path to the workbench route.
    assert.match(await app.url(), /^yorl:\/\/localhost\/workbench$/);
    const facts = await app.execute(
      "return { secure: window.isSecureContext, uuid: crypto.randomUUID(), title: document.title, marker: window.__YORL_SHELL__ };",
    );
    assert.equal(facts.secure, true);
    assert.match(facts.uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.equal(facts.title, "Yorl core commercial");
    assert.deepEqual(facts.marker, { kind: "yorl-desktop", platform: "linux" });
    const rect = await app.command("GET", "/window/rect");
    assert.deepEqual([rect.width, rect.height], [1280, 800]);
  });

  it("answers plugin:app|version through the bridge, from the page and from lifecycle.version", async () => {
    const answer = await app.invokeFromPage("plugin:app|version");
    assert.deepEqual(answer, { ok: true, status: 200, body: "0.2.2" });
    await app.waitFor(async () => (await app.textOf("[data-testid=app-version]")) === "0.2.2", {
      what: "the version in the page",
    });
    // Let the frame with the version reach the screen before taking the picture.
    await app.executeAsync("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0]()));");
    mkdirSync(ARTIFACTS, { recursive: true });
    writeFileSync(path.join(ARTIFACTS, "desktop-shell.png"), await app.screenshot());
  });

  it("rejects with one sentence for an unknown command and a plugin command the window is not granted", async () => {
    const unknown = await app.invokeFromPage("x");
    assert.equal(unknown.ok, false);
    assert.equal(unknown.body, "Command x not found");
    const refused = await app.invokeFromPage("plugin:dialog|save");
    assert.equal(refused.ok, false);
    assert.equal(refused.body, "Command plugin:dialog|save not allowed by ACL");
  });

  it("refuses commands from a frame of another origin", async () => {
    const outcome = await app.executeAsync(`
      const done = arguments[0];
      const frame = document.createElement("iframe");
      frame.setAttribute("sandbox", "allow-scripts");
      window.addEventListener("message", (e) => done(e.data), { once: true });
      frame.srcdoc = "<script>fetch('ipc://localhost/' + encodeURIComponent('plugin:app|version'), {method: 'POST', headers: {'content-type': 'application/json'}, body: '{}'}).then(async r => parent.postMessage({status: r.status, body: await r.text()}, '*'), e => parent.postMessage({status: 0, body: String(e)}, '*'));<\\/script>";
      document.body.appendChild(frame);
    `);
    assert.notEqual(outcome.status, 200, JSON.stringify(outcome));
    assert.ok(!outcome.body.includes("0.2.2"), JSON.stringify(outcome));
  });

  it("never navigates away from the application origin or opens windows", async () => {
    const { port } = foreign.address();
    const target = `http://127.0.0.1:${port}/`;
    await app.execute("window.location.href = arguments[0];", [target]);
    await app.execute("window.open(arguments[0], '_blank');", [target]);
    await app.execute(
      "const f = document.createElement('iframe'); f.src = arguments[0]; document.body.appendChild(f);",
      [target],
    );
    await new Promise((r) => setTimeout(r, 1000));
    assert.match(await app.url(), /^yorl:\/\/localhost\//);
    assert.equal(foreignHits, 0);
    const handles = await app.command("GET", "/window/handles");
    assert.equal(handles.length, 1);
    const answer = await app.invokeFromPage("plugin:app|version");
    assert.equal(answer.body, "0.2.2");
  });

  it("opened no store of its own at start-up", () => {
    // The web view keeps its website data (salts, later local storage) in the data folder's
    // "webview", and the workbench's first load opens the local store and the project folders;
    // nothing else may appear there or in the configuration folder.
    const allowed = new Set([
      "webview",
      "local-state.sqlite3",
      "local-state.sqlite3-wal",
      "local-state.sqlite3-shm",
      "root-key-v1",
      "projects",
    ]);
    const appData = path.join(home.data, "app.yorl.desktop");
    const entries = readdirSync(home.data).length === 0 ? [] : readdirSync(appData);
    assert.deepEqual(
      entries.filter((name) => !allowed.has(name)),
      [],
    );
    assert.deepEqual(readdirSync(home.config), []);
  });
});

describe("web process environment", () => {
  it("has the page painted on the web process's main thread unless the user chose a count", async (t) => {
    const home = makeHome();
    t.after(() => home.remove());
    const painted = (environments) => environments.map((env) => env.get("WEBKIT_SKIA_GPU_PAINTING_THREADS"));

    const plain = await startShown(home);
    try {
      const environments = webProcessEnvironments(plain);
      assert.ok(environments.length > 0, "the window has a web process");
      assert.deepEqual(
        painted(environments),
        environments.map(() => "0"),
      );
    } finally {
      await plain.close();
    }

    const chosen = await startApp({ env: { ...home.env, WEBKIT_SKIA_GPU_PAINTING_THREADS: "2" } });
    try {
      await chosen.waitFor(async () => webProcessEnvironments(chosen).length > 0, { what: "a web process" });
      const environments = webProcessEnvironments(chosen);
      assert.deepEqual(
        painted(environments),
        environments.map(() => "2"),
      );
    } finally {
      await chosen.close();
    }
  });
});

describe("start-up failure", () => {
  it("exits 101 with one line on standard error before any window exists", () => {
    // With no display at all, reaching the window system would fail differently: exiting
    // with our one line proves start-up stopped before it.
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(path.join(BUILD_BIN, "yorl-forced-context-failure"), [], { env, encoding: "utf8" });
    assert.equal(run.status, 101);
    const lines = run.stderr.split("\n").filter((l) => l.length > 0);
    assert.equal(lines.length, 1, run.stderr);
    assert.match(lines[0], /the generated application context failed during its creation$/);
  });
});
