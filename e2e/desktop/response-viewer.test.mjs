import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { descendants, commandName, makeHome, ROOT, startApp } from "../lib/webdriver.mjs";
import { png, seedBodies } from "./content-seed.mjs";
import { createSavedRequest, fillField, shownTree, shownWorkspaces, waitForWorkbench } from "./workbench-driver.mjs";

const SHOTS = path.join(ROOT, "build", "e2e-screenshots");
const MIB = 1024 * 1024;

/** A JSON array of about 100 MiB, one object a line, "needle" in every 50,000th; its pretty form stays below 128 MiB. */
function largeJson() {
  const parts = ["[\n"];
  let size = 2;
  let needles = 0;
  for (let id = 0; size < 100 * MIB; id++) {
    const marked = id % 50_000 === 25_000;
    if (marked) needles++;
    const text = `${marked ? "needle" : "filler"} item ${id} `.padEnd(80, "abcdefghij");
    const line = `${id === 0 ? "" : ",\n"}{"id":${id},"text":"${text}"}`;
    parts.push(line);
    size += Buffer.byteLength(line);
  }
  parts.push("\n]\n");
  return { bytes: Buffer.from(parts.join("")), needles };
}

/** A one-line JSON object of about `bytes` bytes: {"items":[{"id":0,"price":0.5,"active":true},...]}. */
function itemsJson(bytes) {
  const items = [];
  let size = 12;
  for (let id = 0; size < bytes; id++) {
    const item = `{"id":${id},"price":${id % 100}.5,"active":${id % 3 === 0}}`;
    items.push(item);
    size += item.length + 1;
  }
  return `{"items":[${items.join(",")}]}`;
}

function rssKiB(pid) {
  const match = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return match ? Number(match[1]) : 0;
}

function timeline(startedAtMs, url) {
  return {
    startedAtMs,
    prepareMs: 1,
    waitingMs: 5,
    downloadMs: 4,
    completedAtMs: startedAtMs + 10,
    request: { url, method: "GET", headers: [["Accept", "*/*"]], bodyBase64: null },
    followRedirects: true,
    usesCookieJar: true,
    timeoutMs: 60000,
  };
}

function storedExchange(id, bytes, mediaType, startedAtMs) {
  const url = "http://127.0.0.1:9/stored";
  const response = {
    url,
    status: 200,
    statusText: "OK",
    headers: [["content-type", mediaType]],
    byteLength: bytes.length,
    durationMs: 10,
    httpVersion: "HTTP/1.1",
  };
  return {
    protocolVersion: 2,
    request: timeline(startedAtMs, url).request,
    response,
    content: { id, byteLength: bytes.length, mediaType, complete: true },
    timeline: timeline(startedAtMs, url),
  };
}

function inlineResponse(text, mediaType, startedAtMs) {
  const bytes = Buffer.from(text);
  return {
    url: "http://127.0.0.1:9/page",
    status: 200,
    statusText: "OK",
    headers: [["content-type", mediaType]],
    bodyBase64: bytes.toString("base64"),
    text,
    size: bytes.length,
    durationMs: 10,
    timeline: timeline(startedAtMs, "http://127.0.0.1:9/page"),
  };
}

describe("response viewer in the desktop window", () => {
  let app;
  let home;
  let server;
  const seen = [];
  let ids;
  let large;
  let items;
  let broken;
  let workspaceId;
  let documentId;
  let startedAt = Date.now();

  /** Makes `response` the active request's latest execution and loads the page again. */
  async function show(response) {
    startedAt += 1000;
    const stamped = {
      ...response,
      timeline: { ...response.timeline, startedAtMs: startedAt, completedAtMs: startedAt + 10 },
    };
    const answer = await app.invokeFromPage("commit_project", {
      id: workspaceId,
      files: [],
      local: [
        {
          table: "request_executions",
          id: `${documentId}-${startedAt}`,
          value: { documentId, response: stamped },
        },
      ],
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    await app.execute("location.reload();");
    await app.waitFor(
      async () => app.execute(`return document.querySelector('section[aria-label="HTTP response"]') !== null;`),
      { what: "the response panel", timeout: 30000 },
    );
  }

  async function screenshot(name) {
    mkdirSync(SHOTS, { recursive: true });
    writeFileSync(path.join(SHOTS, `response-viewer-${name}.png`), await app.screenshot());
  }

  before(async () => {
    server = createServer((request, response) => {
      seen.push(request.url);
      response.end("x");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    home = makeHome();
    large = largeJson();
    items = itemsJson(4 * MIB);
    // The same body with a number no double holds before an item past its middle: the
    // formatter keeps its digits, a query refuses it.
    const middle = items.indexOf('{"id":', items.length / 2);
    broken = { text: `${items.slice(0, middle)}1e999,${items.slice(middle)}`, column: middle + 1 };
    ids = seedBodies(home, [
      { bytes: large.bytes, mediaType: "application/json" },
      { bytes: png(40, 30, [20, 160, 220]), mediaType: "image/png" },
      { bytes: Buffer.from(items), mediaType: "application/json" },
      { bytes: Buffer.from(broken.text), mediaType: "application/json" },
    ]);
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
    await createSavedRequest(app, "Viewer");
    [workspaceId, documentId] = await app.waitFor(
      async () => {
        const workspace = (await shownWorkspaces(app)).find((w) => w.active);
        const document = (await shownTree(app))?.documents.find((d) => d.name === "Viewer");
        return workspace && document ? [workspace.id, document.id] : null;
      },
      { what: "the new request" },
    );
    // The request's autosave has written the project before the execution is recorded beside it.
    const documents = path.join(home.data, "app.yorl.desktop", "projects", workspaceId, "documents");
    await app.waitFor(async () => existsSync(documents) && readdirSync(documents).length > 0, { what: "the autosave" });
  });

  after(async () => {
    await app?.close();
    home?.remove();
    server?.close();
  });

  it("shows a stored PNG through the yorl-content scheme", async () => {
    const picture = png(40, 30, [20, 160, 220]);
    await show(storedExchange(ids[1], picture, "image/png", 0));
    const image = await app.waitFor(
      async () =>
        app.execute(`const img = document.querySelector("img[alt='Response preview']");
          return img && img.complete && img.naturalWidth > 0 ? { src: img.src, width: img.naturalWidth, height: img.naturalHeight } : null;`),
      { what: "the decoded image" },
    );
    assert.deepEqual(image, { src: `yorl-content://localhost/${encodeURIComponent(ids[1])}`, width: 40, height: 30 });
    await screenshot("image");
  });

  it("previews HTML with no remote request and no way to the command bridge", async () => {
    const port = server.address().port;
    const remote = `http://127.0.0.1:${port}`;
    const html = `<!-- <head> --><!doctype html><html><head>
      <link rel="stylesheet" href="${remote}/style.css"><script src="${remote}/script.js"></script>
      <script>
        fetch("ipc://localhost/load_persistence", { method: "POST", body: "{}" })
          .then((r) => r.text()).then((t) => parent.postMessage({ leak: t }, "*"), (e) => parent.postMessage({ refused: String(e) }, "*"));
        try { parent.document.title = "reached"; } catch (e) { parent.postMessage({ parent: String(e) }, "*"); }
        parent.postMessage({ ran: true }, "*");
      </script></head>
      <body style="background:#fff"><h1>Preview heading</h1><img src="${remote}/pixel.png">
      <form action="${remote}/form"><input name="q" value="1"></form><script>document.forms[0].submit()</script>
      <iframe src="${remote}/frame"></iframe></body></html>`;
    await show(inlineResponse(html, "text/html", 0));
    // The preview frame follows the response view; on a busy machine it can trail it.
    await app.waitFor(() => app.execute(`return !!document.querySelector("iframe[title='HTML response preview']");`), {
      what: "the HTML preview frame",
    });
    const title = await app.execute("return document.title;");
    const result = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const messages = [];
       window.addEventListener("message", (event) => messages.push(event.data));
       const frame = document.querySelector("iframe[title='HTML response preview']");
       // The page and the frame have different origins: the page cannot look in either.
       const opaque = frame.contentDocument === null;
       setTimeout(() => done({ sandbox: frame.getAttribute("sandbox"), opaque, messages }), 2500);`,
    );
    assert.deepEqual(result, { sandbox: "", opaque: true, messages: [] });
    assert.equal(await app.execute("return document.title;"), title);
    assert.deepEqual(seen, [], "the loopback server saw a request from the preview");
    await screenshot("html");
  });

  it("pages, searches and pretty-prints a 100 MiB JSON body natively with bounded page memory", async () => {
    await show(storedExchange(ids[0], large.bytes, "application/json", 0));
    const web = descendants(app.driver.child.pid).find((pid) => commandName(pid).startsWith("WebKitWebProces"));
    assert.ok(web, "the web process");
    const rows = () =>
      app.execute(`return [...document.querySelectorAll("[aria-label='Large response body viewer'] [data-byte-offset]")]
        .map((row) => ({ offset: Number(row.dataset.byteOffset), text: row.textContent }));`);
    await app.waitFor(async () => (await rows()).length > 0, { what: "the first page" });

    // Time to a first page of lines: from the Raw button to rows on the screen.
    await app.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent === "Hex").click();`);
    await app.waitFor(
      async () =>
        app.execute(
          `return /^[0-9a-f]{2}/i.test(document.querySelector("[aria-label='Large response body viewer'] pre")?.textContent ?? "");`,
        ),
      { what: "the hex window" },
    );
    const firstPageMs = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
       const started = performance.now();
       [...document.querySelectorAll("button")].find((b) => b.textContent === "Raw").click();
       const poll = () => document.querySelector("[aria-label='Large response body viewer'] [data-byte-offset='0']")
         ? done(performance.now() - started) : requestAnimationFrame(poll);
       poll();`,
    );
    // The goal is a first page within a second on an idle machine (see the report line); the
    // check here only catches a viewer that reads far more than one page first.
    console.log(`first page of the 100 MiB body after ${Math.round(firstPageMs)} ms`);
    assert.ok(firstPageMs < 5000, `first page after ${firstPageMs} ms`);
    assert.match((await rows())[0].text, /^1\[/);
    await screenshot("large-raw");
    // Measured from here: the rows of one page, the hex window and one screenshot are in the baseline.
    const before = rssKiB(web);

    // Scrolling down appends pages; after the third append the oldest rows go and numbering stops.
    await app.waitFor(
      async () => {
        await app.execute(`const area = document.querySelector("[aria-label='Large response body viewer']");
          area.scrollTop = area.scrollHeight;`);
        return app.execute(
          `return [...document.querySelectorAll("button")].some((b) => b.textContent === "Return to beginning");`,
        );
      },
      { what: "rows dropped after three appended pages", timeout: 60000, interval: 300 },
    );
    assert.ok(
      (await rows()).every((row) => row.text.startsWith("·")),
      "rows keep their numbers after earlier rows were dropped",
    );
    await screenshot("large-scrolled");

    // Native search: every needle found, the selected hit's page loaded around it.
    await app.execute(`document.querySelector("[aria-label='Search response']").click();`);
    await app.waitFor(
      async () => app.execute(`return document.querySelector("[aria-label='Find in response']") !== null;`),
      { what: "the find bar" },
    );
    await app.execute(`const input = document.querySelector("[aria-label='Find in response']");
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "needle");
      input.dispatchEvent(new Event("input", { bubbles: true }));`);
    await app.waitFor(
      async () => (await app.execute(`return document.body.innerText;`)).includes(`1/${large.needles}`),
      {
        what: "the search hits",
        timeout: 30000,
      },
    );
    await app.waitFor(
      async () =>
        app.execute(
          `return document.querySelector("[aria-label='Large response body viewer'] mark[data-find-active]")?.textContent === "needle";`,
        ),
      { what: "the selected hit" },
    );
    await app.execute(`document.querySelector("[aria-label='Next match']").click();`);
    await app.waitFor(
      async () => (await app.execute(`return document.body.innerText;`)).includes(`2/${large.needles}`),
      { what: "the next hit" },
    );
    assert.match(
      await app.execute(`return document.querySelector("[aria-live=polite].sr-only")?.textContent ?? "";`),
      /^Selected match at byte \d+ /,
    );
    await screenshot("large-search");
    await app.execute(`document.querySelector("[aria-label='Close find']").click();`);

    // Native pretty-printing into a derived body, paged like the original.
    await app.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent === "Pretty").click();`);
    await app.waitFor(
      async () => {
        const shown = await rows();
        return shown.length > 3 && shown[1].text.includes("  {") && shown[2].text.includes('    "id": 0');
      },
      { what: "the pretty-printed body", timeout: 120000 },
    );
    await screenshot("large-pretty");
    // The lowest of a few samples: the page's collector frees the pages it no longer shows a
    // little later, and one sample taken before that swings by tens of MiB from run to run.
    let afterKiB = rssKiB(web);
    for (let sample = 0; sample < 5; sample += 1) {
      await new Promise((resolve) => setTimeout(resolve, 400));
      afterKiB = Math.min(afterKiB, rssKiB(web));
    }
    console.log(`web process RSS ${before} KiB before paging, ${afterKiB} KiB after`);
    // The body is 100 MiB; a page that held it would grow by at least that much.
    assert.ok(afterKiB - before < 90 * 1024, `web process grew from ${before} to ${afterKiB} KiB`);
  });
  it("runs a jq filter over a stored body from the viewer's query bar, and tells a body that is not JSON", async () => {
    // The viewer's own notes (a failure, "Preparing response…"), whether its body was formatted
    // (bodies this small are, by themselves, once shown) and the text of its rows.
    const viewerState = () =>
      app.execute(`const viewer = document.querySelector("[aria-label='Large response body viewer']");
        const notes = (role) => [...(viewer?.parentElement?.querySelectorAll("[role=" + role + "]") ?? [])].map((n) => n.textContent);
        const pretty = [...document.querySelectorAll("[aria-label='Large response view'] button")].find((b) => b.textContent === "Pretty");
        return { alerts: notes("alert").filter(Boolean), statuses: notes("status"), formatted: pretty?.getAttribute("aria-pressed") === "true",
                 text: [...(viewer?.querySelectorAll("[data-byte-offset]") ?? [])].map((row) => row.children[1].textContent).join("") };`);
    /**
     * Runs the filter once the body is formatted and nothing runs; answers the alerts, or the
     * text of the rows once `shows` accepts it (for a frame the result's note can show above
     * the rows shown before).
     */
    const runFilter = async (expression, shows = () => true) => {
      await app.waitFor(
        async () => {
          const state = await viewerState();
          return state.formatted && state.statuses.length === 0 && state.alerts.length === 0;
        },
        { what: "the formatted body", timeout: 60000 },
      );
      await fillField(app, "jq large response query", expression);
      // As a user would, it clicks Run once the button takes the click: the bar keeps it disabled
      // until the new expression has rendered, and a click before that is lost.
      await app.waitFor(
        () =>
          app.execute(`const run = document.querySelector("button[aria-label='Run query']");
            if (!run || run.disabled) return false;
            run.click();
            return true;`),
        { what: "the Run button to take the click", timeout: 60000 },
      );
      return app.waitFor(
        async () => {
          const state = await viewerState();
          if (state.alerts.length > 0) return { alerts: state.alerts };
          const filtered = state.statuses.length === 1 && state.statuses[0] === "Showing filtered result.";
          if (filtered && shows(state.text)) return { text: state.text };
          return null;
        },
        { what: `the result of ${expression}`, timeout: 60000 },
      );
    };
    /** Clears the filter: the formatted body shows again. */
    const clearFilter = () => fillField(app, "jq large response query", "");

    const parsed = JSON.parse(items);
    const active = parsed.items.filter((item) => item.active);
    await show(storedExchange(ids[2], Buffer.from(items), "application/json", 0));
    const sum = String(active.reduce((total, item) => total + item.price, 0));
    assert.deepEqual(await runFilter("[.items[] | select(.active) | .price] | add", (text) => text === sum), {
      text: sum,
    });
    await clearFilter();
    const last = JSON.stringify(parsed.items.at(-1));
    const shown = await runFilter(".items[-1]", (text) => text.replace(/\s/g, "") === last);
    assert.deepEqual(JSON.parse(shown.text), parsed.items.at(-1));

    await show(storedExchange(ids[3], Buffer.from(broken.text), "application/json", 0));
    assert.deepEqual(await runFilter("[.items[] | select(.active) | .price] | add"), {
      alerts: [`Invalid JSON response: number out of range at line 1 column ${broken.column}`],
    });
  });
});
