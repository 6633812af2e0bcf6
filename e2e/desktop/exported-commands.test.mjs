import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import {
  press,
  pressWhenShown,
  requestFile,
  sendDocument,
  shownTree,
  shownWorkspaces,
  waitForWorkbench,
} from "./workbench-driver.mjs";

const run = promisify(execFile);

/**
 * A loopback server that records what reaches it under its name. A path listed in `redirects`
 * answers 302 to the address given; every other path answers its own path, and /token a token.
 */
async function recordingServer(name, received, redirects) {
  const server = createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      received.push({
        server: name,
        method: request.method,
        url: request.url,
        apiKey: request.headers["x-api-key"] ?? null,
        trace: request.headers["x-trace"] ?? null,
        contentType: request.headers["content-type"] ?? null,
        body: Buffer.concat(chunks).toString(),
      });
      const target = redirects.get(request.url.split("?")[0]);
      if (target) {
        response.writeHead(302, { Location: target() });
        response.end();
        return;
      }
      response.setHeader("Content-Type", "application/json");
      response.end(JSON.stringify(request.url === "/token" ? { token: "tok-7" } : { path: request.url }));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

describe("exported commands run with the real curl against loopback servers", () => {
  let app;
  let folder;
  const received = [];
  const redirects = new Map();
  let first;
  let second;

  before(async () => {
    first = await recordingServer("first", received, redirects);
    second = await recordingServer("second", received, redirects);
    redirects.set("/cross", () => `${second.origin}/landed`);
    redirects.set("/stay", () => `${first.origin}/stayed`);
    redirects.set("/chain1", () => `${first.origin}/chain2`);
    redirects.set("/chain2", () => `${first.origin}/chain3`);
    folder = mkdtempSync(path.join(tmpdir(), "yorl-exported-"));

    app = await startApp({ env: makeHome().env });
    await waitForWorkbench(app);
    const origin = first.origin;
    const id = "exported-ws";
    const token = "{{token}}";
    const documents = [
      requestFile("token-source", { name: "Token", url: `${origin}/token` }),
      requestFile("literal", {
        name: "Literal",
        method: "POST",
        url: `${origin}/items/[1]?filter={check_id}`,
        body: { type: "text", data: "@/etc/hostname" },
      }),
      requestFile("cross", {
        name: "Cross origin",
        url: `${origin}/cross`,
        headers: [{ name: "X-Api-Key", value: token, enabled: true }],
      }),
      requestFile("stay", {
        name: "No follow",
        url: `${origin}/stay`,
        headers: [{ name: "X-Trace", value: token, enabled: true }],
        settings: { followRedirects: false },
      }),
      requestFile("chain", {
        name: "One hop",
        url: `${origin}/chain1`,
        headers: [{ name: "X-Trace", value: token, enabled: true }],
        settings: { maxRedirects: 1 },
      }),
    ];
    // Dynamic variables are the workspace's own: environments hold static values only.
    const variables = [
      {
        id: "var-token",
        name: "token",
        kind: "dynamic-request",
        enabled: true,
        sensitive: false,
        documentId: "token-source",
        expression: "$.token",
        language: "jsonpath",
        refresh: "every-time",
        environment: { type: "current" },
      },
    ];
    const manifest = {
      path: "yorl.yaml",
      content: `${JSON.stringify({ yorl: 1, workspace: { id, name: "Exported", variables } })}\n`,
      expectedRevision: null,
    };
    const committed = await app.invokeFromPage("commit_project", {
      id,
      files: [manifest, ...documents],
      local: [],
    });
    assert.equal(committed.ok, true, JSON.stringify(committed));
    assert.equal((await app.invokeFromPage("set_local_active_workspace", { id })).ok, true);
    await app.execute("location.reload();");
    await app.waitFor(
      async () =>
        (await shownWorkspaces(app)).find((w) => w.active)?.id === id &&
        (await shownTree(app))?.documents.length === documents.length,
      { what: "the workspace with its requests", timeout: 30000 },
    );
  });

  after(async () => {
    await app?.close();
    await Promise.all([first, second].map((s) => s && new Promise((resolve) => s.server.close(resolve))));
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  /** What the servers received while `action` ran and had settled. */
  async function receivedDuring(action) {
    const start = received.length;
    await action();
    // Every exchange has ended once the window or curl shows its outcome; the last record is in.
    await new Promise((resolve) => setTimeout(resolve, 200));
    return received.slice(start);
  }

  /** The command the request code dialog shows for the open request, secrets revealed. */
  async function exportedCode() {
    await press(app, "Open request code");
    // The dialog's code is fetched when it is first opened.
    await pressWhenShown(app, "Reveal request secrets");
    const code = await app.waitFor(
      () =>
        app.execute(
          `const text = document.querySelector("textarea[aria-label='Request code viewer']")?.value ?? "";
           return text.startsWith("curl") || text.startsWith("yorl_") ? text : null;`,
        ),
      { what: "the exported command" },
    );
    await press(app, "Close dialog");
    return code;
  }

  /** Runs the exported command with bash in an empty folder; a failed curl is an outcome too. */
  async function runExported(code) {
    try {
      await run("bash", ["-c", code], { cwd: folder, timeout: 20000 });
      return "ran";
    } catch (error) {
      if (error.killed) throw error;
      return "failed";
    }
  }

  it("the request code sends a body that starts with @ as text and a URL with braces and brackets as the window does", async () => {
    let outcome;
    const sent = await receivedDuring(async () => {
      outcome = await sendDocument(app, "Literal");
    });
    assert.equal(outcome.status, 200);
    assert.equal(sent.length, 1);
    assert.equal(sent[0].body, "@/etc/hostname");
    const code = await exportedCode();
    const replayed = await receivedDuring(async () => assert.equal(await runExported(code), "ran"));
    assert.deepEqual(replayed, sent);
    // Nothing was uploaded from the disk, and nothing was left behind in the folder.
    assert.deepEqual(readdirSync(folder), []);
  });

  // The dependency script runs the token request first, then the request with its value.
  for (const [name, expectation] of [
    // The window follows to the other origin without the key; the script, which cannot strip a
    // header on the way, stops at the redirect rather than carry the key there.
    ["Cross origin", { windowHops: ["first /token", "first /cross", "second /landed"], scriptStops: "first /cross" }],
    // Redirects off: neither goes on from the 302.
    ["No follow", { windowHops: ["first /token", "first /stay"], scriptStops: "first /stay" }],
    // One redirect allowed: both take the first hop and give up at the second.
    ["One hop", { windowHops: ["first /token", "first /chain1", "first /chain2"], scriptStops: "first /chain2" }],
  ]) {
    it(`the dependency script of "${name}" follows the request's redirect rules`, async () => {
      const sent = await receivedDuring(() => sendDocument(app, name));
      assert.deepEqual(
        sent.map((r) => `${r.server} ${r.url}`),
        expectation.windowHops,
      );
      // The key goes to the first origin only.
      assert.deepEqual(
        sent.filter((r) => r.apiKey !== null).map((r) => r.server),
        name === "Cross origin" ? ["first"] : [],
      );
      const code = await exportedCode();
      assert.match(code, /^yorl_token=\$\(/);
      const replayed = await receivedDuring(() => runExported(code));
      const stop = replayed.findIndex((r) => `${r.server} ${r.url}` === expectation.scriptStops);
      assert.notEqual(stop, -1, JSON.stringify(replayed));
      // Up to where the script stops it sends what the window sent, value for value.
      assert.deepEqual(replayed, sent.slice(0, stop + 1));
      assert.equal(replayed.length, stop + 1);
    });
  }
});
