// The window the tests of a press right after fast typing share: real keys through the X server
// (25 ms apart, the pace of a password manager's auto-type) and then, 100 ms after the last key
// left the keyboard, a press; at rest, and with every core busy, when the web view is far behind.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe } from "node:test";
import { loadEveryCore } from "../lib/busy.mjs";
import { makeHome } from "../lib/webdriver.mjs";
import { fillField, openDocument, openProjectWorkspace, requestFile, startWorkbench } from "./workbench-driver.mjs";
import { mainWindow, xdotool } from "./x-input.mjs";

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const WORKSPACE = "presses-ws";
export const TYPED = "/typed-fast-by-auto-type-before-a-press-0042";
export const URL_FIELD = `() => document.querySelector("input[aria-label='Request URL']")`;
export const LOADS = [
  ["at rest", () => () => {}],
  ["with every core busy", loadEveryCore],
];

/**
 * A suite in one window of its own, with the documents below and a server on loopback; `body`
 * registers its cases, reaching the window through what it is given (set once the window is up).
 */
export function describeTypedThenPressed(title, body) {
  describe(title, () => {
    const home = makeHome();
    const received = [];
    let server;
    let origin;
    let app;
    let window;

    const centre = (find) =>
      app.execute(
        `const element = (${find})();
       if (!element) return null;
       const box = element.getBoundingClientRect();
       return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`,
      );
    /** Where, in the window, the caret goes between characters `at - 1` and `at` of an input's text. */
    const caretPoint = (find, at) =>
      app.execute(
        `const input = (${find})();
       const style = getComputedStyle(input);
       const context = document.createElement("canvas").getContext("2d");
       context.font = style.font;
       const box = input.getBoundingClientRect();
       const x = box.left + parseFloat(style.borderLeftWidth) + parseFloat(style.paddingLeft) - input.scrollLeft +
         context.measureText(input.value.slice(0, arguments[0])).width;
       return [Math.round(x), Math.round(box.top + box.height / 2)];`,
        [at],
      );
    const move = ([x, y]) => xdotool("mousemove", "--window", window, String(x), String(y));
    const valueOf = (find) => app.execute(`return (${find})()?.value ?? null;`);

    /** Waits for what a page script answers to equal `expected`; failing, says what it was. */
    async function settlesTo(what, read, expected) {
      let shown;
      await app.waitFor(async () => (shown = await read()) === expected, { what, timeout: 30000 }).catch(() => {});
      assert.equal(shown, expected, what);
    }

    async function show(document) {
      await openDocument(app, document);
      await app.waitFor(() => centre(URL_FIELD), { what: `the request "${document}"` });
    }

    /** Sets the URL, clicks at its end and types `TYPED` there with real keys, 25 ms apart. */
    async function typeIntoUrl(url) {
      await fillField(app, "Request URL", url);
      await sleep(500);
      move(await centre(URL_FIELD));
      xdotool("click", "1");
      await sleep(300);
      xdotool("key", "--clearmodifiers", "End");
      await sleep(200);
      xdotool("type", "--delay", "25", TYPED);
      await sleep(100);
    }

    before(async () => {
      server = createServer((request, response) => {
        const chunks = [];
        request.on("data", (chunk) => chunks.push(chunk));
        request.on("end", () => {
          received.push({ url: request.url, body: Buffer.concat(chunks).toString() });
          if (request.url === "/html") {
            response.setHeader("Content-Type", "text/html");
            const rows = Array.from({ length: 200 }, (_, i) => `<p>Line ${i} of the preview</p>`).join("");
            response.end(`<!doctype html><html><body>${rows}</body></html>`);
          } else {
            response.setHeader("Content-Type", "application/json");
            response.end(JSON.stringify({ ok: true }));
          }
        });
      });
      await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
      origin = `http://127.0.0.1:${server.address().port}`;
      app = await startWorkbench(home);
      window = await mainWindow();
      await openProjectWorkspace(app, WORKSPACE, "Presses", [
        requestFile("first", { name: "First", url: `${origin}/first` }),
        requestFile("second", { name: "Second", url: `${origin}/second` }),
        requestFile("third", { name: "Third", url: `${origin}/third` }),
        requestFile("preview", { name: "Preview", url: `${origin}/html` }),
        // One for each load: a request with a response shows it over its sections.
        ...LOADS.map(([load], index) =>
          requestFile(`paste-${index}`, {
            name: `Paste ${load}`,
            method: "POST",
            url: `${origin}/paste`,
            body: { type: "json", data: "" },
          }),
        ),
      ]);
    });

    after(async () => {
      await app?.close();
      await new Promise((resolve) => server?.close(resolve));
      home.remove();
    });

    body({
      get app() {
        return app;
      },
      get origin() {
        return origin;
      },
      get window() {
        return window;
      },
      received,
      centre,
      caretPoint,
      move,
      valueOf,
      settlesTo,
      show,
      typeIntoUrl,
    });
  });
}
