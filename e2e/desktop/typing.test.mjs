// Text typed with real keys 25 ms apart (the pace of a password manager's auto-type) and acted on
// 100 ms after the last key, while the field still holds it: every key reaches the field, the
// saved file and the server, whatever the action is (a click on Send, on another field or on a
// section tab, or the window's close). The window takes no synthetic input, so keys and clicks go
// through the X server.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeHome, requestWindowClose } from "../lib/webdriver.mjs";
import {
  chooseEnvironment,
  chooseTab,
  fillField,
  openDocument,
  openProjectWorkspace,
  requestFile,
  startWorkbench,
} from "./workbench-driver.mjs";
import { mainWindow, xdotool } from "./x-input.mjs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const WORKSPACE = "typing-ws";
const TYPING_PAUSE_MS = 250;

// Forty keys each; the secret ends in a template, whose last keys are the ones a click cut off.
const TOKEN = "eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.Zx9Q";
const SECRET = "s3cr3t-typed-auto-type--{{clientSecret}}";
const URL_TAIL = "/typed/fast/by-auto-type?page=2&mode=all";

describe("text typed fast in the desktop window", () => {
  const home = makeHome();
  const received = [];
  let server;
  let origin;
  let app;
  let window;

  const documentFile = (id) =>
    path.join(home.data, "app.yorl.desktop", "projects", WORKSPACE, "documents", `${id}.yaml`);
  const saved = (id) => (existsSync(documentFile(id)) ? readFileSync(documentFile(id), "utf8") : "");

  /** The centre of the element the page script answers, in the window's coordinates. */
  const centre = (find) =>
    app.execute(
      `const element = (${find})();
       if (!element) return null;
       const box = element.getBoundingClientRect();
       return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`,
    );
  const field = (label) => `() => document.querySelector("input[aria-label='${label}']")`;
  const button = (name) =>
    `() => [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent).trim() === "${name}")`;
  const tab = (name) =>
    `() => [...document.querySelectorAll("[role=tablist][aria-label='Request options'] [role=tab]")].find((t) => t.textContent.trim().startsWith("${name}"))`;
  const click = async (find) => {
    const [x, y] = await app.waitFor(() => centre(find), { what: `the element ${find}` });
    xdotool("mousemove", "--window", window, String(x), String(y));
    xdotool("click", "1");
  };
  const valueOf = (label) =>
    app.execute(`return document.querySelector("input[aria-label='" + arguments[0] + "']")?.value ?? null;`, [label]);

  async function start() {
    app = await startWorkbench(home);
    window = await mainWindow();
  }

  async function show(documentName, section) {
    await openDocument(app, documentName);
    await app.waitFor(() => centre(tab(section)), { what: `the request "${documentName}"` });
    await chooseTab(app, "Request options", section);
  }

  /**
   * Empties the field as typing would and gives the emptying time to be written, then types into
   * it with real keys 25 ms apart and comes back 100 ms after the page has the last one, well
   * inside the pause after which a field writes what it holds by itself: the action that follows
   * finds the text still held. (Whether the page keeps up with the keys at all, so that the last
   * one is there 100 ms after it was typed, is a matter of speed: bench/typing_lag.sh measures it.)
   */
  async function typeInto(label, text, { keep = "" } = {}) {
    await fillField(app, label, keep);
    await sleep(TYPING_PAUSE_MS * 3);
    await click(field(label));
    await sleep(300);
    xdotool("type", "--delay", "25", text);
    const shown = await app.executeAsync(
      `const [label, expected, done] = arguments;
       const deadline = performance.now() + 25000;
       const poll = () => {
         const value = document.querySelector("input[aria-label='" + label + "']")?.value;
         if (value === expected) return setTimeout(() => done(true), 100);
         if (performance.now() > deadline) return done(value ?? null);
         requestAnimationFrame(poll);
       };
       poll();`,
      [label, keep + text],
    );
    assert.equal(shown, true, `the field shows ${JSON.stringify(shown)}`);
  }

  /** Saves the document when it has changes (the same text typed again leaves it unchanged). */
  async function save() {
    const unsaved = await centre(button("Save document"));
    if (unsaved) await click(button("Save document"));
  }

  const sentSince = (count, predicate) =>
    app.waitFor(() => received.slice(count).find(predicate), { what: "the request at the server", timeout: 30000 });

  before(async () => {
    server = createServer((request, response) => {
      const chunks = [];
      request.on("data", (chunk) => chunks.push(chunk));
      request.on("end", () => {
        const body = Buffer.concat(chunks).toString();
        received.push({ url: request.url, authorization: request.headers.authorization ?? null, body });
        response.setHeader("Content-Type", "application/json");
        if (request.url === "/token") {
          response.end(
            JSON.stringify({ access_token: `at-${received.length}`, token_type: "Bearer", expires_in: 3600 }),
          );
        } else response.end(JSON.stringify({ ok: true }));
      });
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    assert.deepEqual([TOKEN.length, SECRET.length, URL_TAIL.length], [40, 40, 40]);

    await start();
    const environment = [
      "yorl: 1",
      "id: env-local",
      "name: Local",
      "kind: environment",
      "variables:",
      "  - id: var-secret",
      "    name: clientSecret",
      "    kind: static",
      "    enabled: true",
      "    sensitive: false",
      "    value: from-env",
      "",
    ].join("\n");
    await openProjectWorkspace(
      app,
      WORKSPACE,
      "Typing",
      [
        requestFile("bearer", {
          name: "Bearer",
          url: `${origin}/bearer`,
          auth: { type: "bearer", token: { kind: "plain", value: "" }, prefix: "Bearer" },
        }),
        requestFile("oauth", {
          name: "OAuth",
          url: `${origin}/oauth`,
          auth: {
            type: "oauth2",
            grantType: "client_credentials",
            tokenUrl: `${origin}/token`,
            clientId: "app",
            clientSecret: { kind: "plain", value: "" },
          },
        }),
        requestFile("address", { name: "Address", url: origin }),
      ],
      [{ path: "environments/local-env-local.yaml", content: environment, expectedRevision: null }],
    );
    await chooseEnvironment(app, "env-local");
  });

  after(async () => {
    await app?.close();
    await new Promise((resolve) => server?.close(resolve));
    home.remove();
  });

  // What each field sends: the header of the request, the token request's form, the request's URL.
  const FIELDS = [
    {
      name: "the bearer token",
      document: "Bearer",
      id: "bearer",
      section: "Auth",
      label: "Bearer token",
      text: TOKEN,
      other: "Request URL",
      tab: "Headers",
      sent: (request) => request.url === "/bearer" && request.authorization === `Bearer ${TOKEN}`,
    },
    {
      name: "an OAuth client secret",
      document: "OAuth",
      id: "oauth",
      section: "Auth",
      label: "Client Secret",
      text: SECRET,
      other: "Client ID",
      tab: "Headers",
      sent: (request) =>
        request.url === "/token" &&
        new URLSearchParams(request.body).get("client_secret") === SECRET.replace("{{clientSecret}}", "from-env"),
    },
    {
      name: "the request URL",
      document: "Address",
      id: "address",
      section: "Headers",
      label: "Request URL",
      text: URL_TAIL,
      keep: () => origin,
      other: "header name",
      tab: "Params",
      sent: (request) => request.url === URL_TAIL,
    },
  ];
  const ACTIONS = [
    ["a click on Send", (f) => click(button("Send"))],
    ["a click on another field", (f) => click(field(f.other))],
    ["a click on a section tab", (f) => click(tab(f.tab))],
  ];

  for (const f of FIELDS) {
    for (const [action, act] of ACTIONS) {
      it(`keeps every key of ${f.name} typed fast when ${action} comes 100 ms after the last one`, async () => {
        await show(f.document, f.section);
        const otherBefore = action.includes("field") ? await valueOf(f.other) : null;
        const count = received.length;
        const whole = (f.keep?.() ?? "") + f.text;
        await typeInto(f.label, f.text, { keep: f.keep?.() ?? "" });
        await act(f);
        if (action.includes("Send")) {
          // What went out holds every key.
          await sentSince(count, f.sent);
        } else if (action.includes("field")) {
          // The keys stayed in the field typed into; none went to the one clicked.
          await app.waitFor(
            () => app.execute(`return document.activeElement?.getAttribute("aria-label") === arguments[0];`, [f.other]),
            { what: `the focus in ${f.other}` },
          );
          assert.equal(await valueOf(f.other), otherBefore);
        } else {
          await app.waitFor(
            () =>
              app.execute(
                `return [...document.querySelectorAll("[role=tablist][aria-label='Request options'] [role=tab]")]
                   .find((t) => t.getAttribute("aria-selected") === "true")?.textContent.trim().startsWith(arguments[0]) ?? false;`,
                [f.tab],
              ),
            { what: `the ${f.tab} tab shown` },
          );
        }
        // Saved, the file holds every key.
        await save();
        await app.waitFor(() => saved(f.id).includes(whole), {
          what: `every key of ${f.name} in the saved file`,
          timeout: 30000,
        });
        // And, sent afterwards from wherever the focus is, so does the request.
        if (!action.includes("Send")) {
          const again = received.length;
          await click(button("Send"));
          await sentSince(again, f.sent);
        }
        await show(f.document, f.section);
        assert.equal(await valueOf(f.label), whole);
      });
    }
  }

  it("keeps every key typed fast into each field when the window is closed 100 ms after the last one", async () => {
    for (const f of FIELDS) {
      await show(f.document, f.section);
      const keep = f.keep?.() ?? "";
      // Other keys than before, so that what comes back can only be this typing.
      const text =
        f.text.slice(0, 20) +
        f.text
          .slice(20)
          .replace(/[a-z]/g, (c) => c.toUpperCase())
          .replace("CLIENTSECRET", "clientSecret");
      await typeInto(f.label, text, { keep });
      // The window's close request, as its close button sends it.
      await requestWindowClose(app);
      await app.waitFor(
        () =>
          app.execute("return true;").then(
            () => false,
            () => true,
          ),
        {
          what: "the window closed",
          timeout: 20000,
        },
      );
      await app.close();
      // The unsaved edit is kept with the document and shown again at the next start.
      await start();
      await show(f.document, f.section);
      assert.equal(await valueOf(f.label), keep + text);
    }
  });
});
