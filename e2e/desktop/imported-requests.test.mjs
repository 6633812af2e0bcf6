import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import {
  chooseTab,
  openDocument,
  openProjectWorkspace,
  requestFile,
  sendDocument,
  waitForWorkbench,
} from "./workbench-driver.mjs";
import { mainWindow, pressKeys, xdotool } from "./x-input.mjs";

describe("imported requests and the send shortcut in the desktop window", () => {
  let app;
  let server;
  let origin;
  const received = [];

  before(async () => {
    server = createServer((request, response) => {
      const chunks = [];
      request.on("data", (chunk) => chunks.push(chunk));
      request.on("end", () => {
        received.push({ method: request.method, url: request.url, body: Buffer.concat(chunks).toString() });
        response.end("echo");
      });
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    app = await startApp({ env: makeHome().env });
    await waitForWorkbench(app);
    // Requests as both importers write them: the query kept apart from the URL, in the rows.
    await openProjectWorkspace(app, "imported-ws", "Imported", [
      requestFile("users", {
        name: "Users",
        url: `${origin}/echo/users`,
        params: [
          { name: "page", value: "2", enabled: true },
          { name: "debug", value: "1", enabled: false },
        ],
      }),
      requestFile("note", {
        name: "Note",
        method: "POST",
        url: `${origin}/echo/note`,
        body: { type: "text", data: "keep me" },
      }),
    ]);
  });

  after(async () => {
    await app?.close();
    await new Promise((resolve) => server?.close(resolve));
  });

  it("sends an imported request with its ticked query parameters", async () => {
    const outcome = await sendDocument(app, "Users");
    assert.equal(outcome.status, 200);
    assert.deepEqual(
      received.map((r) => r.url),
      ["/echo/users?page=2"],
    );
  });

  it("Ctrl+Enter in the body editor sends the request and leaves the body as it was", async () => {
    await openDocument(app, "Note");
    await app.waitFor(
      () => app.execute(`return document.querySelector('section[aria-label="Request editor"]') !== null;`),
      { what: "the Note request" },
    );
    await chooseTab(app, "Request options", "Body");
    const editorText = () =>
      app.execute(
        `const content = document.querySelector(".cm-content[aria-label='TEXT request body']");
         return content ? [...content.querySelectorAll(".cm-line")].map((line) => line.textContent) : null;`,
      );
    await app.waitFor(async () => (await editorText()) !== null, { what: "the text body editor" });
    // Real keys: the editor's own keymap sees them before the workbench does.
    const window = await mainWindow();
    xdotool("mousemove", "--window", window, "640", "700");
    xdotool("click", "1");
    await app.execute(
      `const content = document.querySelector(".cm-content[aria-label='TEXT request body']");
       content.focus();
       return true;`,
    );
    const before = received.length;
    await pressKeys("ctrl+Return");
    await app.waitFor(() => received.length > before, { what: "the request sent by Ctrl+Enter", timeout: 30000 });
    assert.deepEqual(received.at(-1), { method: "POST", url: "/echo/note", body: "keep me" });
    assert.deepEqual(await editorText(), ["keep me"]);
  });
});
