import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { describe, it } from "node:test";
import { BUILD_BIN, appPerSuite, interfaceShown, makeHome, startShown } from "../lib/webdriver.mjs";

const IDENTIFIER = "app.yorl.desktop";

/** Sends a body built in the page as text: the page's own JSON.stringify cannot nest this deep. */
function sendDeep(app, command, depth) {
  return app.executeAsync(
    `const [command, depth, done] = arguments;
     const body = '{"x":' + "[".repeat(depth) + "]".repeat(depth) + ',"y":1}';
     fetch("ipc://localhost/" + encodeURIComponent(command), {
       method: "POST", headers: {"content-type": "application/json"}, body,
     }).then(async (r) => done({ ok: r.ok, status: r.status, body: await r.json().catch(() => null) }),
             (e) => done({ ok: false, status: 0, body: String(e) }));`,
    [command, depth],
  );
}

describe("deeply nested calls and records", () => {
  const suite = appPerSuite();

  it("answers a deep call with a sentence and the window keeps working", async () => {
    for (const [command, depth] of [
      ["no_such_command", 100_000],
      ["secure_get", 100_000],
      ["request_history", 100_000],
      ["commit_project", 1_000_000],
    ]) {
      const answer = await sendDeep(suite.app, command, depth);
      assert.deepEqual(answer, {
        ok: false,
        status: 400,
        body: `Command ${command} received arguments nested more than 512 levels deep`,
      });
    }
    assert.equal(await interfaceShown(suite.app), true);
    const loaded = await suite.app.invokeFromPage("load_persistence", {});
    assert.equal(loaded.ok, true, JSON.stringify(loaded));
  });

  it("refuses a body that gives a key twice", async () => {
    const answer = await suite.app.executeAsync(
      `const done = arguments[0];
       fetch("ipc://localhost/secure_set", {
         method: "POST", headers: {"content-type": "application/json"},
         body: '{"reference":"yorl/w/t","value":"one","value":"two"}',
       }).then(async (r) => done({ status: r.status, body: await r.json() }), (e) => done(String(e)));`,
    );
    assert.deepEqual(answer, {
      status: 400,
      body: "Command secure_set received arguments with a repeated key: duplicate field `value`",
    });
  });
});

describe("a store that holds a record an earlier version let through", () => {
  it("still starts, without the record", async () => {
    const home = makeHome();
    let app;
    try {
      execFileSync(path.join(BUILD_BIN, "yorl_persistence_tests"), ["--gtest_filter=DeepRecordSeedSeam.*"], {
        env: { ...process.env, YORL_DEEP_RECORD_DATA: path.join(home.data, IDENTIFIER) },
        stdio: "ignore",
      });
      app = await startShown(home);
      const loaded = await app.invokeFromPage("load_persistence", {});
      assert.equal(loaded.ok, true, JSON.stringify(loaded).slice(0, 300));
      assert.ok(Array.isArray(loaded.body.global));
      assert.equal(
        loaded.body.global.some((record) => record.id === "deep"),
        false,
      );
      // Still running a moment later: the page's own start-up calls answered too.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      assert.equal(await interfaceShown(app), true);
    } finally {
      await app?.close();
      home.remove();
    }
  });
});
