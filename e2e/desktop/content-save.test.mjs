import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { interfaceShown, makeHome, startApp } from "../lib/webdriver.mjs";
import { seedBodies } from "./content-seed.mjs";

// The automation build answers the save dialog from files in YORL_AUTOMATION_SAVE_DIALOG
// (the folder's "answer": the chosen path, empty for a cancel) and records what it was asked.
describe("saving response bodies through the save dialog", () => {
  let app;
  let home;
  let body;
  let dialog;
  let target;
  const bytes = Buffer.from("stored body bytes\n".repeat(1000));

  const choose = (answer) => writeFileSync(path.join(dialog, "answer"), answer);
  const asked = () => JSON.parse(readFileSync(path.join(dialog, "request.json"), "utf8"));

  before(async () => {
    home = makeHome();
    dialog = path.join(home.base, "dialog");
    target = path.join(home.base, "saved");
    mkdirSync(dialog);
    mkdirSync(target);
    [body] = seedBodies(home, [{ bytes, mediaType: "application/json" }]);
    app = await startApp({
      env: { ...home.env, YORL_AUTOMATION_SAVE_DIALOG: dialog },
    });
    await app.waitFor(() => interfaceShown(app), { what: "the interface" });
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  const reference = () => ({
    id: body,
    byteLength: bytes.length,
    mediaType: "application/json",
    complete: true,
  });

  it("writes a stored body where the user chose, and nothing when the user cancels", async () => {
    choose("");
    const cancelled = await app.invokeFromPage("response_content_save", {
      reference: reference(),
      suggestion: {
        fileName: "a/b:c?.json",
        mediaType: "application/json; charset=utf-8",
      },
    });
    assert.deepEqual(cancelled, { ok: true, status: 200, body: null });
    assert.deepEqual(asked(), {
      title: "Save response",
      fileName: "a-b-c-.json",
      filter: { name: "application/jsoncharsetutf-8", extensions: ["json"] },
    });
    assert.deepEqual(readdirSync(target), []);

    const file = path.join(target, "body.json");
    writeFileSync(file, "old");
    choose(file);
    const saved = await app.invokeFromPage("response_content_save", {
      reference: reference(),
      suggestion: { fileName: "body.json", mediaType: "application/json" },
    });
    assert.deepEqual(saved, { ok: true, status: 200, body: file });
    assert.deepEqual(readFileSync(file), bytes);
    assert.equal(statSync(file).mode & 0o777, 0o600);
    assert.deepEqual(readdirSync(target), ["body.json"]);
  });

  it("writes an inline body from its base64 text, refusing text that is not base64 before asking", async () => {
    const file = path.join(target, "schema.graphql");
    choose(file);
    const saved = await app.invokeFromPage("save_response_body", {
      bodyBase64: Buffer.from("type Query { a: Int }").toString("base64"),
      suggestedName: "schema.graphql",
      extension: "graphql",
      dialogTitle: "Export schema",
    });
    assert.deepEqual(saved, { ok: true, status: 200, body: file });
    assert.equal(readFileSync(file, "utf8"), "type Query { a: Int }");
    assert.deepEqual(asked(), {
      title: "Export schema",
      fileName: "schema.graphql",
      filter: { name: "File", extensions: ["graphql"] },
    });

    const other = path.join(target, "never");
    choose(other);
    const refused = await app.invokeFromPage("save_response_body", {
      bodyBase64: "abc",
      suggestedName: "x",
      extension: "",
    });
    assert.equal(refused.ok, false);
    assert.match(refused.body, /^Cannot decode the response: ./);
    assert.equal(existsSync(other), false);
  });
});
