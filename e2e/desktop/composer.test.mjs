import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { createServer } from "node:http";
import { promisify } from "node:util";
import { after, before, describe, it } from "node:test";
import { loadEveryCore } from "../lib/busy.mjs";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import {
  chooseEnvironment,
  chooseTab,
  fillCodeEditor,
  fillField,
  press,
  shownWorkspaces,
  waitForWorkbench,
} from "./workbench-driver.mjs";
import { mainWindow, xdotool } from "./x-input.mjs";

const run = promisify(execFile);

/**
 * The request as the echo server saw it, without the headers every client adds of its own accord;
 * header names are compared as HTTP compares them, without case.
 */
function asSent(request) {
  const headers = request.headers
    .map(([name, value]) => [name.toLowerCase(), value])
    .filter(([name]) => ["x-trace", "content-type"].includes(name))
    .sort(([a], [b]) => a.localeCompare(b));
  return { method: request.method, url: request.url, headers, body: request.body };
}

describe("composing and sending a request in the desktop window", () => {
  let app;
  let server;
  const received = [];

  before(async () => {
    server = createServer((request, response) => {
      const chunks = [];
      request.on("data", (chunk) => chunks.push(chunk));
      request.on("end", () => {
        const seen = {
          method: request.method,
          url: request.url,
          headers: request.rawHeaders.flatMap((value, index, all) =>
            index % 2 === 0 ? [[value, all[index + 1]]] : [],
          ),
          body: Buffer.concat(chunks).toString(),
        };
        received.push(seen);
        const answer = () => {
          response.setHeader("Content-Type", "application/json");
          response.end(JSON.stringify({ echoed: seen.method, path: seen.url }));
        };
        if (request.url.startsWith("/slow")) setTimeout(answer, 60_000).unref();
        else answer();
      });
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const origin = `http://127.0.0.1:${server.address().port}`;

    app = await startApp({ env: makeHome().env });
    await waitForWorkbench(app);
    // The environment comes as a project file beside the workspace, as a teammate's commit would bring it.
    const workspace = (await shownWorkspaces(app)).find((w) => w.active);
    const environment = [
      "yorl: 1",
      "id: env-local",
      "name: Local",
      "kind: environment",
      "variables:",
      "  - id: var-host",
      "    name: host",
      "    kind: static",
      "    enabled: true",
      "    sensitive: false",
      `    value: "${origin}"`,
      "",
    ].join("\n");
    const committed = await app.invokeFromPage("commit_project", {
      id: workspace.id,
      files: [{ path: "environments/local-env-local.yaml", content: environment, expectedRevision: null }],
      local: [],
    });
    assert.equal(committed.ok, true, JSON.stringify(committed));
    await app.execute("location.reload();");
    await waitForWorkbench(app);
  });

  after(async () => {
    await app?.close();
    await new Promise((resolve) => server?.close(resolve));
  });

  const responseText = () =>
    app.execute(`return document.querySelector('section[aria-label="HTTP response"]')?.textContent ?? "";`);

  it("sends a request built from an environment, shows it and records it, cancels a slow one, and exports it as cURL", async () => {
    await chooseEnvironment(app, "env-local");
    await press(app, "Create document");
    await app.waitFor(() => app.execute(`return document.querySelector("input[aria-label='Request URL']") !== null;`), {
      what: "the request composer",
    });
    await app.waitFor(
      () =>
        app.execute(
          `const item = [...document.querySelectorAll("[role=menu][aria-label='HTTP methods'] button")]
             .find((b) => b.querySelector("span")?.textContent === "POST");
           if (item) {
             item.click();
             return true;
           }
           const trigger = document.querySelector("[aria-label='Choose HTTP method']");
           if (trigger.getAttribute("aria-expanded") !== "true") trigger.click();
           return false;`,
        ),
      { what: "the POST method", interval: 300 },
    );
    await fillField(app, "Request URL", "{{host}}/echo?source=composer");

    await chooseTab(app, "Request options", "Headers");
    await app.waitFor(() => app.execute(`return document.querySelector("input[aria-label='header name']") !== null;`), {
      what: "the headers editor",
    });
    await fillField(app, "header name", "X-Trace");
    await app.waitFor(
      () => app.execute(`return document.querySelector("input[aria-label='Value for X-Trace']") !== null;`),
      { what: "the header's value field" },
    );
    await fillField(app, "Value for X-Trace", "it's composed");

    await chooseTab(app, "Request options", "Body");
    await chooseTab(app, "Body format", "JSON");
    await app.waitFor(
      () => app.execute(`return document.querySelector(".cm-content[aria-label='JSON request body']") !== null;`),
      { what: "the JSON body editor" },
    );
    const body = '{"order": 7, "note": "$(id) `id`"}';
    await fillCodeEditor(app, "JSON request body", body);

    await press(app, "Send");
    await app.waitFor(async () => (await responseText()).includes("echoed"), {
      what: "the echoed response",
      timeout: 30000,
    });
    assert.equal(received.length, 1);
    const sent = asSent(received[0]);
    assert.equal(sent.method, "POST");
    assert.equal(sent.url, "/echo?source=composer");
    assert.deepEqual(sent.headers, [
      ["content-type", "application/json"],
      ["x-trace", "it's composed"],
    ]);
    assert.deepEqual(JSON.parse(sent.body), JSON.parse(body));

    // The execution is in the workspace's history.
    await press(app, "History");
    await app.waitFor(
      () =>
        app.execute(
          `const panel = document.querySelector("[aria-label='Workspace request history']");
           return panel !== null && panel.textContent.includes("/echo");`,
        ),
      { what: "the history entry", timeout: 30000 },
    );

    // A slow request is cancelled while it runs.
    await fillField(app, "Request URL", "{{host}}/slow");
    await press(app, "Send");
    await app.waitFor(() => received.some((request) => request.url === "/slow"), {
      what: "the slow request",
      timeout: 30000,
    });
    await app.waitFor(
      () =>
        app.execute(
          `return [...document.querySelectorAll("button")].some((b) => (b.getAttribute("aria-label") ?? "").startsWith("Request running"));`,
        ),
      { what: "the running request" },
    );
    // Escape cancels, as the running button says.
    await app.execute(
      `document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); return true;`,
    );
    await app.waitFor(
      () =>
        app.execute(
          `return [...document.querySelectorAll("button")].some((b) => (b.getAttribute("aria-label") ?? b.textContent).trim() === "Send");`,
        ),
      { what: "the send button back", timeout: 10000 },
    );
    await app.waitFor(
      () =>
        app.execute(
          `return document.querySelector("[aria-label='Workspace request history']")?.textContent.includes("/slow") ?? false;`,
        ),
      { what: "the cancelled execution in the history", timeout: 30000 },
    );

    // The exported cURL command sends the same request as the window did.
    await fillField(app, "Request URL", "{{host}}/echo?source=composer");
    await press(app, "Open request code");
    // Read in the same call that finds it: the dialog may render its viewer again in between.
    const command = await app.waitFor(
      () =>
        app.execute(
          `const text = document.querySelector("textarea[aria-label='Request code viewer']")?.value ?? "";
           return text.startsWith("curl") ? text : null;`,
        ),
      { what: "the cURL command" },
    );
    const before = received.length;
    const { stdout } = await run("bash", ["-c", command], { timeout: 20000 });
    assert.deepEqual(JSON.parse(stdout), { echoed: "POST", path: "/echo?source=composer" });
    assert.equal(received.length, before + 1);
    assert.deepEqual(asSent(received.at(-1)), asSent(received[0]));
  });

  it("keeps every key of a URL typed fast when a section tab is clicked right after the last one", async () => {
    await press(app, "Close dialog");
    await press(app, "New HTTP request");
    const field = "input[aria-label='Request URL']";
    await app.waitFor(() => app.execute(`return document.querySelector(arguments[0])?.value === "";`, [field]), {
      what: "the new request's empty URL",
    });
    // The centre of an element, in the window's coordinates: the web view fills the window.
    const centre = (selector) =>
      app.execute(
        `const box = document.querySelector(arguments[0]).getBoundingClientRect();
         return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`,
        [selector],
      );
    const window = await mainWindow();
    const click = ([x, y]) => {
      xdotool("mousemove", "--window", window, String(x), String(y));
      xdotool("click", "1");
    };
    const url = "{{host}}/echo/typed-fast?page=2&mode=quick";
    const tab = await centre("#request-tab-auth");
    // With every core busy the web view is far behind the keys: the click comes while most of
    // them are still queued, and the new request is drawn again as they land.
    const unload = loadEveryCore();
    try {
      click(await centre(field));
      // Real keys 25 ms apart, then the click at once: the window hands the press to the page ahead
      // of keys it has not delivered yet.
      xdotool("type", "--delay", "25", url);
      click(tab);
      let shown = "";
      await app
        .waitFor(
          async () =>
            (shown = await app.execute(`return document.querySelector(arguments[0]).value;`, [field])) === url,
          { what: "every key in the URL field", timeout: 60000 },
        )
        .catch(() => {});
      assert.equal(shown, url);
      // The click was held until those keys had landed, and acts right after them.
      await app.waitFor(
        async () =>
          (await app.execute(`return document.querySelector("#request-tab-auth").getAttribute("aria-selected");`)) ===
          "true",
        { what: "the clicked section tab chosen", timeout: 30000 },
      );
      assert.equal(await app.execute(`return document.querySelector(arguments[0]).value;`, [field]), url);
    } finally {
      unload();
    }
    // And the request holds it: its query parameters are derived from all of it.
    await chooseTab(app, "Request options", "Params");
    await app.waitFor(
      () =>
        app
          .execute(
            `return [...document.querySelectorAll("input[aria-label^='Value for ']")].map((i) => i.getAttribute("aria-label") + "=" + i.value).join("&");`,
          )
          .then((pairs) => pairs === "Value for page=2&Value for mode=quick"),
      { what: "the URL's query parameters", timeout: 10000 },
    );
  });
});
