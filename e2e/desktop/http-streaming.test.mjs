import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import {
  answerDialog,
  press,
  sendDocument,
  shownTree,
  shownWorkspaces,
  waitForWorkbench,
} from "./workbench-driver.mjs";

// Response bodies streamed into the response store in the real window: one sent from the
// workbench and read back from the store, and one of 128 MiB, arriving at about 20 MiB/s, during
// which the workbench keeps sending, recording history and saving its project.

const MIB = 1024 * 1024;
const LARGE = 128 * MIB;
const WORKSPACE = "streaming";

/** Byte `i` of a body: a pattern that differs from one MiB to the next, so a misplaced window shows. */
function patterned(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i++) bytes[i] = 0x41 + ((i + Math.floor(i / MIB) * 7) % 26);
  return bytes;
}

function requestFile(id, name, url) {
  return {
    path: `documents/${id}.yaml`,
    content: `${JSON.stringify({ yorl: 1, id, kind: "http", name, method: "GET", url }, null, 2)}\n`,
    expectedRevision: null,
  };
}

describe("response bodies streamed into the store in the desktop window", () => {
  let app;
  let home;
  let server;
  let origin;
  const three = patterned(3 * MIB);
  const chunk = patterned(MIB);
  let largeStarted = false;
  let largeDone = false;
  let releaseLastMiB;
  const lastMiB = new Promise((resolve) => (releaseLastMiB = resolve));

  /** A call of a command from the page's script thread, as the interface's services make it. */
  const invoke = async (command, args) => {
    const answer = await app.invokeFromPage(command, args);
    assert.equal(answer.ok, true, `${command}: ${JSON.stringify(answer.body)}`);
    return answer.body;
  };

  const readRange = async (reference, offset, length) =>
    Buffer.from(
      (await invoke("response_content_read_range", { reference, range: { offset, length }, mode: "base64" })).content,
      "base64",
    );

  const send = (name) => sendDocument(app, name);

  const history = async () =>
    (await invoke("request_history", { id: WORKSPACE, action: { operation: "list", query: {} } })).items;

  /** The notifications the workbench shows for a failed save or a failed action. */
  const failures = () =>
    app.execute(
      `return ["Could not save workspace", "Action failed"].filter((title) => document.body.innerText.includes(title));`,
    );

  before(async () => {
    server = createServer((request, response) => {
      if (request.url === "/three-mib") {
        response.writeHead(200, { "Content-Type": "text/plain", "Content-Length": three.length });
        response.end(three);
        return;
      }
      if (request.url === "/large") {
        largeStarted = true;
        response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": LARGE });
        // One MiB every 50 ms: about 20 MiB/s, some six seconds for the body. The last MiB waits
        // until the test has done its other work, so that work surely overlaps the download.
        let sent = 0;
        const timer = setInterval(() => {
          if (sent === LARGE / MIB - 1) {
            clearInterval(timer);
            void lastMiB.then(() => {
              response.end(chunk);
              largeDone = true;
            });
            return;
          }
          response.write(chunk);
          sent += 1;
        }, 50);
        response.on("close", () => clearInterval(timer));
        return;
      }
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ path: request.url }));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `http://127.0.0.1:${server.address().port}`;

    home = makeHome();
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
    const files = [
      requestFile("three-mib", "Three MiB", `${origin}/three-mib`),
      requestFile("small-one", "Small one", `${origin}/small/1`),
      requestFile("small-two", "Small two", `${origin}/small/2`),
    ];
    const manifest = {
      path: "yorl.yaml",
      content: `yorl: 1\nworkspace:\n  id: ${WORKSPACE}\n  name: Streaming\n`,
      expectedRevision: null,
    };
    await invoke("commit_project", { id: WORKSPACE, files: [manifest, ...files], local: [] });
    await invoke("set_local_active_workspace", { id: WORKSPACE });
    await app.execute("location.reload();");
    await app.waitFor(
      async () => {
        const active = (await shownWorkspaces(app)).find((w) => w.active);
        return active?.id === WORKSPACE && (await shownTree(app))?.documents.length === files.length;
      },
      { what: "the streaming workspace with its requests", timeout: 30000 },
    );
  });

  after(async () => {
    releaseLastMiB();
    await app?.close();
    home?.remove();
    server?.closeAllConnections();
    server?.close();
  });

  it("a body sent from the workbench is stored and reads back byte for byte", async () => {
    assert.deepEqual(await send("Three MiB"), { status: 200, paged: true });
    const entry = await app.waitFor(async () => (await history()).find((item) => item.name === "Three MiB"), {
      what: "the history entry",
    });
    const stored = await invoke("request_history", { id: WORKSPACE, action: { operation: "read", id: entry.id } });
    const reference = stored.response.content;
    assert.equal(reference.byteLength, three.length);
    for (const offset of [0, MIB - 10, 2 * MIB + 12345, three.length - 100]) {
      const length = Math.min(64 * 1024, three.length - offset);
      assert.deepEqual(
        await readRange(reference, offset, length),
        three.subarray(offset, offset + length),
        `at ${offset}`,
      );
    }
  });

  it("while a 128 MiB body streams in, two more requests complete and an edit is saved", async () => {
    // The large exchange goes straight through the command bridge, the way the transport sends one hop.
    await app.execute(
      `window.largeExchange = fetch("ipc://localhost/start_http", {
         method: "POST", headers: {"content-type": "application/json"},
         body: JSON.stringify({
           operationId: "large-body",
           request: { url: arguments[0], method: "GET", headers: [], bodyBase64: null,
                      responseStorage: { protection: "encrypted" } },
           onEvent: { "$yorlChannel": 1000000 },
         }),
       }).then(async (r) => ({ ok: r.ok, body: await r.json() }), (e) => ({ ok: false, body: String(e) }));
       return true;`,
      [`${origin}/large`],
    );
    await app.waitFor(async () => largeStarted, { what: "the large body to start" });

    for (const name of ["Small one", "Small two"]) {
      assert.deepEqual(await send(name), { status: 200, paged: false });
    }
    await press(app, "Rename Small one");
    await answerDialog(app, "Rename document", "Renamed during download");
    const documents = path.join(home.data, "app.yorl.desktop", "projects", WORKSPACE, "documents");
    await app.waitFor(
      async () =>
        existsSync(documents) &&
        readdirSync(documents).some((file) =>
          readFileSync(path.join(documents, file), "utf8").includes("Renamed during download"),
        ),
      { what: "the autosaved rename" },
    );
    assert.equal(largeDone, false);
    releaseLastMiB();

    const large = await app.waitFor(
      () => app.executeAsync(`const done = arguments[arguments.length - 1]; window.largeExchange.then(done);`),
      { what: "the large exchange", timeout: 120000 },
    );
    assert.equal(large.ok, true, JSON.stringify(large.body));
    assert.equal(large.body.status, 200);
    const reference = large.body.content;
    assert.equal(reference.byteLength, LARGE);
    for (const offset of [0, 64 * MIB + 3, LARGE - 4096]) {
      const within = offset % MIB;
      assert.deepEqual(await readRange(reference, offset, 4096), chunk.subarray(within, within + 4096), `at ${offset}`);
    }

    const names = (await history()).map((item) => item.name).sort();
    assert.ok(names.includes("Small two"), JSON.stringify(names));
    assert.equal(names.filter((name) => name === "Small one" || name === "Renamed during download").length, 1);
    assert.deepEqual(await failures(), []);
  });
});
