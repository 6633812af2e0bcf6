import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeHome, startShown } from "../lib/webdriver.mjs";

async function start(home) {
  const app = await startShown(home);
  return app;
}

/** Every regular file below a folder. */
function filesBelow(folder) {
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

/** Calls a command from the page the way the interface's bridge does and describes the raw answer. */
async function invokeRaw(app, command, args) {
  return app.executeAsync(
    `const [command, args, done] = arguments;
     fetch("ipc://localhost/" + encodeURIComponent(command), {
       method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify(args),
     }).then(async (r) => {
       const type = r.headers.get("content-type") ?? "";
       const body = type.startsWith("application/octet-stream") ? await r.arrayBuffer() : await r.json();
       done({
         ok: r.ok,
         type,
         isArrayBuffer: body instanceof ArrayBuffer,
         bytes: body instanceof ArrayBuffer ? Array.from(new Uint8Array(body)) : null,
         body: body instanceof ArrayBuffer ? null : body,
       });
     }, (e) => done({ ok: false, body: String(e) }));`,
    [command, args],
  );
}

describe("secrets and attachments from the page", () => {
  let home;
  let app;
  let appData;

  before(async () => {
    home = makeHome();
    appData = path.join(home.data, "app.yorl.desktop");
    app = await start(home);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("stores a secret that only comes back through secure_get, never in clear on disk", async () => {
    const reference = "yorl/desk/auth/main/token";
    const secret = `e2e-secret-${randomUUID()}`;
    assert.deepEqual(await app.invokeFromPage("secure_get", { reference }), {
      ok: true,
      status: 200,
      body: null,
    });
    assert.deepEqual(await app.invokeFromPage("secure_set", { reference, value: secret }), {
      ok: true,
      status: 200,
      body: null,
    });
    assert.deepEqual(await app.invokeFromPage("secure_get", { reference }), {
      ok: true,
      status: 200,
      body: secret,
    });
    assert.deepEqual(await app.invokeFromPage("secure_exists", { reference }), {
      ok: true,
      status: 200,
      body: true,
    });
    const refused = await app.invokeFromPage("secure_set", {
      reference: "plain/token",
      value: secret,
    });
    assert.deepEqual(refused, {
      ok: false,
      status: 400,
      body: "Invalid secure reference",
    });

    // The write-ahead log holds the newest pages while the application runs: it is searched too.
    assert.ok(existsSync(path.join(appData, "local-state.sqlite3-wal")), "the database runs with its WAL");
    const files = filesBelow(appData);
    assert.ok(files.length > 0);
    for (const file of files) {
      const bytes = readFileSync(file);
      assert.equal(bytes.indexOf(secret), -1, `the secret is in clear in ${path.relative(appData, file)}`);
    }

    // After a restart the sealed value opens again with the key file.
    await app.close();
    app = await start(home);
    assert.deepEqual(await app.invokeFromPage("secure_get", { reference }), {
      ok: true,
      status: 200,
      body: secret,
    });
    assert.deepEqual(await app.invokeFromPage("secure_delete", { reference }), {
      ok: true,
      status: 200,
      body: null,
    });
    assert.deepEqual(await app.invokeFromPage("secure_exists", { reference }), {
      ok: true,
      status: 200,
      body: false,
    });
  });

  it("answers read_local_attachment as raw bytes that the page receives as an ArrayBuffer", async () => {
    const bytes = [0, 1, 2, 127, 128, 200, 255, 10, 13, 0];
    const committed = await app.invokeFromPage("commit_project", {
      id: "desk",
      files: [],
      local: [
        {
          table: "attachments",
          id: "logo",
          value: {
            version: 1,
            name: "logo.bin",
            type: "application/octet-stream",
            lastModified: 1,
            base64: Buffer.from(bytes).toString("base64"),
          },
        },
      ],
    });
    assert.equal(committed.ok, true, JSON.stringify(committed));

    const answer = await invokeRaw(app, "read_local_attachment", {
      workspaceId: "desk",
      attachmentId: "logo",
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    assert.match(answer.type, /^application\/octet-stream/);
    assert.equal(answer.isArrayBuffer, true);
    assert.deepEqual(answer.bytes, bytes);

    const missing = await invokeRaw(app, "read_local_attachment", {
      workspaceId: "desk",
      attachmentId: "nothing",
    });
    assert.deepEqual(missing, {
      ok: false,
      type: "application/json",
      isArrayBuffer: false,
      bytes: null,
      body: "Local attachment is unavailable",
    });
    const tooLong = await invokeRaw(app, "read_local_attachment", {
      workspaceId: "desk",
      attachmentId: "é".repeat(81),
    });
    assert.equal(tooLong.body, "Invalid local attachment identifier");
  });
});
