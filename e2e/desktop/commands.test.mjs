import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import {
  appPerSuite,
  applicationPid,
  commandName,
  interfaceShown,
  makeHome,
  startApp,
  statusRecordingBinary,
} from "../lib/webdriver.mjs";

/** What the application data folder may hold once the workbench has loaded its workspaces. */
const WORKBENCH_STORAGE = new Set([
  "webview",
  "local-state.sqlite3",
  "local-state.sqlite3-wal",
  "local-state.sqlite3-shm",
  "root-key-v1",
  "projects",
]);

describe("application commands and access control", () => {
  const suite = appPerSuite();

  it("refuses plugin commands the main window is not granted, with the exact sentence", async () => {
    for (const command of [
      "plugin:dialog|save",
      "plugin:dialog|message",
      "plugin:process|exit",
      "plugin:window|set_title",
    ]) {
      const answer = await suite.app.invokeFromPage(command, {});
      assert.deepEqual(answer, {
        ok: false,
        status: 400,
        body: `Command ${command} not allowed by ACL`,
      });
    }
  });

  it("refuses URLs outside the opener's scope", async () => {
    for (const url of ["file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/"]) {
      const answer = await suite.app.invokeFromPage("plugin:opener|open_url", {
        url,
      });
      assert.deepEqual(answer, {
        ok: false,
        status: 400,
        body: `Not allowed to open url ${url}`,
      });
    }
  });

  it("answers names that no command has as not found, compared exactly", async () => {
    for (const command of ["x", "Exit_app", "exit_app ", "secure_get2"]) {
      const answer = await suite.app.invokeFromPage(command, {});
      assert.deepEqual(answer, {
        ok: false,
        status: 400,
        body: `Command ${command} not found`,
      });
    }
  });

  it("decodes arguments before any body runs", async () => {
    const missing = await suite.app.invokeFromPage("secure_get", {});
    assert.equal(missing.ok, false);
    assert.match(missing.body, /`reference`.*`secure_get`/);
    // Decoded and refused by the body before it opens any storage.
    const refusedEarly = await suite.app.invokeFromPage("read_local_attachment", {
      workspaceId: "a.b",
      attachmentId: "x",
    });
    assert.deepEqual(refusedEarly, {
      ok: false,
      status: 400,
      body: "Invalid workspace identifier",
    });
    // An asynchronous command runs its body in a task and answers through the same bridge.
    const imported = await suite.app.invokeFromPage("import_collection", {
      source: { kind: "text", name: "a.json", content: "{}" },
      workspaceId: "personal",
      importId: "i1",
    });
    assert.match(imported.body, /^Unsupported format\. Select OpenAPI 3\.x/);
    const cancelled = await suite.app.invokeFromPage("cancel_oauth", {
      sessionId: "nobody",
    });
    assert.deepEqual(cancelled, { ok: true, status: 200, body: null });
  });

  it("sends a click on an external _blank link to the opener and never navigates the page", async () => {
    const before = await suite.app.url();
    await suite.app.execute(`
      const link = document.createElement("a");
      link.id = "external-link";
      link.href = "https://example.invalid/docs";
      link.target = "_blank";
      link.textContent = "docs";
      document.body.appendChild(link);
      window.__navigatedAway = false;
      window.addEventListener("beforeunload", () => { window.__navigatedAway = true; });
    `);
    const prevented = await suite.app.execute(`
      const event = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
      document.getElementById("external-link").dispatchEvent(event);
      return event.defaultPrevented;
    `);
    assert.equal(prevented, true);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await suite.app.url(), before);
    assert.equal(await suite.app.execute("return window.__navigatedAway;"), false);
    const file = await suite.app.execute(`
      const link = document.createElement("a");
      link.href = "file:///etc/passwd";
      link.target = "_blank";
      document.body.appendChild(link);
      const event = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
      link.addEventListener("click", (e) => e.preventDefault());
      link.dispatchEvent(event);
      return event.defaultPrevented;
    `);
    // Only the page's own handler prevented it; the opener leaves other schemes to the page.
    assert.equal(file, true);
  });

  it("has started no response worker or staging folder after start-up, and stores only what the workbench loads", async () => {
    const pid = applicationPid(suite.app, "yorl-automation");
    assert.ok(pid, "the application's process");
    const threads = readdirSync(`/proc/${pid}/task`).map((task) => commandName(`${pid}/task/${task}`));
    assert.ok(!threads.includes("yorl-response-c"), threads.join(","));
    // The workbench loads its workspaces at start, which opens the local store and the project
    // folders; nothing else may appear.
    const appData = path.join(suite.home.data, "app.yorl.desktop");
    const entries = existsSync(appData) ? readdirSync(appData) : [];
    assert.deepEqual(
      entries.filter((name) => !WORKBENCH_STORAGE.has(name)),
      [],
    );
    assert.equal(existsSync(path.join(suite.home.cache, "app.yorl.desktop", "request-bodies")), false);
  });
});

describe("exit_app", () => {
  it("ends the process with status 0", async () => {
    const home = makeHome();
    const recorded = statusRecordingBinary();
    const app = await startApp({ env: home.env, binary: recorded.wrapper });
    try {
      await app.waitFor(() => interfaceShown(app), { what: "the interface" });
      // The answer may not reach the page before the process ends: do not wait for it.
      await app
        .execute(
          "setTimeout(() => fetch('ipc://localhost/exit_app', {method: 'POST', headers: {'content-type': 'application/json'}, body: '{}'}).catch(() => {}), 50);",
        )
        .catch(() => {});
      const deadline = Date.now() + 15000;
      while (!existsSync(recorded.statusFile) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      assert.equal(readFileSync(recorded.statusFile, "utf8").trim(), "0");
    } finally {
      await app.close();
      recorded.remove();
      home.remove();
    }
  });
});
