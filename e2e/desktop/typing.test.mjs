// Text typed with real keys 25 ms apart (the pace of a password manager's auto-type) while every
// core of the machine is busy, and acted on 100 ms after the last key left the keyboard, not
// after the page showed it: on a loaded machine the web view still holds keys for the page then,
// while a pointer press or the window's close reaches it on its own. A click on Send, on another
// field or on a section tab, and the close, must each act only once every key has landed in the
// field it was typed into, and keys typed right after a click on another field land in that
// one: the server, the saved file, the next start and the field clicked hold exactly what was
// typed where it was typed. The window takes no synthetic input, so keys and clicks go through
// the X server.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { loadEveryCore } from "../lib/busy.mjs";
import { makeHome, requestWindowClose } from "../lib/webdriver.mjs";
import {
  chooseEnvironment,
  chooseTab,
  fillCodeEditor,
  fillField,
  openDocument,
  openProjectWorkspace,
  requestFile,
  startWorkbench,
} from "./workbench-driver.mjs";
import { mainWindow, xdotool } from "./x-input.mjs";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const WORKSPACE = "typing-ws";

const QUERY_HEAD = "query Typed($id: ID) ";
const FIELDS = [
  {
    name: "the bearer token",
    id: "bearer",
    document: "Bearer",
    section: "Auth",
    label: "Bearer token",
    text: "eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.Zx9Q",
    other: "Request URL",
    tab: "Headers",
    sent: (request, text) => request.url === "/bearer" && request.authorization === `Bearer ${text}`,
  },
  {
    name: "an OAuth client secret",
    id: "oauth",
    document: "OAuth",
    section: "Auth",
    label: "Client Secret",
    // Ending in a template, whose last keys are the ones a click cut off.
    text: "s3cr3t-typed-busy-auto-type1-{{clientSecret}}",
    other: "Client ID",
    tab: "Headers",
    sent: (request, text) =>
      request.url === "/token" &&
      new URLSearchParams(request.body).get("client_secret") === text.replace("{{clientSecret}}", "from-env"),
  },
  {
    name: "the request URL",
    id: "address",
    document: "Address",
    section: "Headers",
    label: "Request URL",
    keep: (origin) => origin,
    text: "/typed/fast/by-auto-type?page=2&mode=all",
    other: "header name",
    tab: "Params",
    sent: (request, text) => request.url === text.slice(text.indexOf("/typed")),
  },
  {
    name: "a header value",
    id: "header",
    document: "Header",
    section: "Headers",
    label: "Value for X-Trace",
    text: "trace-value-typed-fast-by-auto-type-0042",
    other: "Request URL",
    tab: "Params",
    sent: (request, text) => request.url === "/header" && request.headers["x-trace"] === text,
  },
  {
    name: "the JSON body",
    id: "body",
    document: "Body",
    section: "Body",
    code: "JSON request body",
    text: "[2573019, 7347780, 9149160, 5084650, 17]",
    other: "Request URL",
    tab: "Headers",
    sent: (request, text) => request.url === "/body" && request.body === text,
  },
  {
    name: "the GraphQL query",
    id: "query",
    document: "Query",
    section: "Query",
    code: "GraphQL query",
    keep: () => QUERY_HEAD,
    text: "{ node(id: $id) { id name typed0 } }",
    other: "Request URL",
    tab: "Headers",
    sent: (request, text) => request.url === "/graphql" && JSON.parse(request.body || "{}").query === text,
  },
  {
    name: "the GraphQL variables",
    id: "variables",
    document: "Variables",
    section: "Query",
    code: "GraphQL variables",
    variables: true,
    text: '{"id": "node-typed-fast-by-auto-type-42"}',
    other: "Request URL",
    tab: "Headers",
    sent: (request, text) =>
      request.url === "/graphql" &&
      JSON.stringify(JSON.parse(request.body || "{}").variables) === JSON.stringify(JSON.parse(text)),
  },
];

describe("text typed fast into the desktop window while the machine is busy", () => {
  const home = makeHome();
  const received = [];
  let server;
  let origin;
  let app;
  let window;

  const documentFile = (id) =>
    path.join(home.data, "app.yorl.desktop", "projects", WORKSPACE, "documents", `${id}.yaml`);
  const saved = (id) => (existsSync(documentFile(id)) ? readFileSync(documentFile(id), "utf8") : "");

  // Page scripts that find an element, as strings for `centre`.
  const input = (label) => `() => document.querySelector("input[aria-label='${label}']")`;
  const editor = (label) => `() => document.querySelector(".cm-content[aria-label='${label}']")`;
  const target = (f) => (f.code ? editor(f.code) : input(f.label));
  const button = (name) =>
    `() => [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent).trim() === "${name}")`;
  const tab = (name) =>
    `() => [...document.querySelectorAll("[role=tablist][aria-label='Request options'] [role=tab]")].find((t) => t.textContent.trim().startsWith("${name}"))`;

  /** The centre of the element the page script answers, in the window's coordinates. */
  const centre = (find) =>
    app.execute(
      `const element = (${find})();
       if (!element) return null;
       const box = element.getBoundingClientRect();
       return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];`,
    );
  const click = async (find) => {
    const [x, y] = await app.waitFor(() => centre(find), { what: `the element ${find}` });
    xdotool("mousemove", "--window", window, String(x), String(y));
    xdotool("click", "1");
  };
  /** What the field or code editor shows. */
  const textOf = (find) =>
    app.execute(
      `const element = (${find})();
       if (!element) return null;
       if (element.classList.contains("cm-content"))
         return [...element.querySelectorAll(".cm-line")].map((line) => line.textContent).join("\\n");
       return element.value;`,
    );

  async function start() {
    app = await startWorkbench(home);
    window = await mainWindow();
  }

  async function show(f) {
    await openDocument(app, f.document);
    await app.waitFor(() => centre(tab(f.section)), { what: `the request "${f.document}"` });
    await chooseTab(app, "Request options", f.section);
    if (f.variables) {
      // The variables as JSON, in their own editor.
      await app.waitFor(() => centre(button("JSON")), { what: "the variables dock" });
      await app.execute(
        `[...document.querySelectorAll("[aria-label='GraphQL variables dock'] button")].find((b) => b.textContent.trim() === "JSON").click();`,
      );
    }
    await app.waitFor(() => centre(target(f)), { what: `the field of ${f.name}` });
  }

  /** Empties the field as typing would, lets that settle, then types `text` with real keys and
   * comes back 100 ms after the last key left xdotool, however far behind the page is. */
  async function typeInto(f, text) {
    const keep = f.keep?.(origin) ?? "";
    // A code editor to be emptied is emptied with real keys once clicked into, below: inserting
    // no text leaves its selection as it is.
    const empty = f.code && keep === "";
    if (f.code && !empty) await fillCodeEditor(app, f.code, keep);
    else if (!f.code) await fillField(app, f.label, keep);
    await sleep(800);
    await click(target(f));
    await sleep(300);
    if (empty) {
      xdotool("key", "--clearmodifiers", "ctrl+a");
      xdotool("key", "--clearmodifiers", "BackSpace");
      await sleep(800);
    }
    if (f.code) xdotool("key", "--clearmodifiers", "ctrl+End");
    else xdotool("key", "--clearmodifiers", "End");
    await sleep(200);
    xdotool("type", "--delay", "25", text);
    await sleep(100);
    return keep + text;
  }

  /** Saves the document when it has changes. */
  async function save() {
    if (await centre(button("Save document"))) await click(button("Save document"));
  }

  /** Waits for the request that carries `text`; failing, says what the server got instead. */
  async function sentSince(count, f, text) {
    try {
      await app.waitFor(() => received.slice(count).find((request) => f.sent(request, text)), {
        what: `${f.name} at the server`,
        timeout: 30000,
      });
    } catch {
      const got = received
        .slice(count)
        .map(({ url, authorization, headers, body }) => ({ url, authorization, trace: headers["x-trace"], body }));
      assert.fail(
        `${f.name} never reached the server as typed (${JSON.stringify(text)}); it got ${JSON.stringify(got)}`,
      );
    }
  }

  before(async () => {
    server = createServer((request, response) => {
      const chunks = [];
      request.on("data", (chunk) => chunks.push(chunk));
      request.on("end", () => {
        const body = Buffer.concat(chunks).toString();
        received.push({
          url: request.url,
          headers: request.headers,
          authorization: request.headers.authorization ?? null,
          body,
        });
        response.setHeader("Content-Type", "application/json");
        if (request.url === "/token") {
          response.end(
            JSON.stringify({ access_token: `at-${received.length}`, token_type: "Bearer", expires_in: 3600 }),
          );
        } else response.end(JSON.stringify({ data: { ok: true } }));
      });
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    for (const f of FIELDS) assert.equal(f.text.length >= 35, true, f.name);

    await start();
    const graphql = (id, name, variables) =>
      requestFile(id, {
        name,
        kind: "graphql",
        method: "POST",
        url: `${origin}/graphql`,
        graphql: { query: `${QUERY_HEAD}{ node(id: $id) { id } }`, variables, operation: "Typed" },
      });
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
        requestFile("header", {
          name: "Header",
          url: `${origin}/header`,
          headers: [{ name: "X-Trace", value: "", enabled: true }],
        }),
        requestFile("body", { name: "Body", method: "POST", url: `${origin}/body`, body: { type: "json", data: "" } }),
        graphql("query", "Query", ""),
        graphql("variables", "Variables", ""),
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

  // Typed right after the click on another field: those keys belong to the field clicked, not
  // to the one typed into before, however far behind the page is.
  const NEXT = "Next7";
  const CLICKED = `() => document.querySelector("[data-clicked]")`;
  const ACTIONS = [
    ["a click on Send", (f) => click(button("Send"))],
    [
      "a click on another field",
      async (f) => {
        // Marked, as its label may change with what is typed into it (a header's name).
        await app.execute(`(${input(f.other)})().setAttribute("data-clicked", "")`);
        await click(CLICKED);
        xdotool("type", "--delay", "25", NEXT);
      },
    ],
    ["a click on a section tab", (f) => click(tab(f.tab))],
  ];

  for (const f of FIELDS) {
    it(`keeps every key of ${f.name} in it when a click comes 100 ms after the last one`, async () => {
      const unload = loadEveryCore();
      try {
        for (const [index, [action, act]] of ACTIONS.entries()) {
          await show(f);
          const otherBefore = await textOf(input(f.other));
          // Other keys each time, so that what is found can only come from this typing.
          const text = f.text.replace(/\d(?=\D*$)/, String(index + 1));
          const count = received.length;
          const whole = await typeInto(f, text);
          await act(f);
          if (action.includes("Send")) await sentSince(count, f, whole);
          else if (action.includes("field")) {
            await app.waitFor(
              () => app.execute(`return document.activeElement?.hasAttribute("data-clicked") ?? false;`),
              {
                what: `the focus in ${f.other} (${action})`,
                timeout: 30000,
              },
            );
            try {
              await app.waitFor(async () => (await textOf(CLICKED))?.includes(NEXT), {
                what: `the keys typed after ${action} in ${f.other}`,
                timeout: 30000,
              });
            } catch {
              assert.fail(
                `the keys typed after ${action} never reached ${f.other} (${JSON.stringify(await textOf(CLICKED))}); ` +
                  `${f.name} holds ${JSON.stringify(await textOf(target(f)))}`,
              );
            }
            assert.equal((await textOf(CLICKED)).replace(NEXT, ""), otherBefore, `${f.other} after ${action}`);
            await app.execute(`document.querySelector("[data-clicked]")?.removeAttribute("data-clicked")`);
          } else {
            await app.waitFor(
              () =>
                app.execute(
                  `return [...document.querySelectorAll("[role=tablist][aria-label='Request options'] [role=tab]")]
                     .find((t) => t.getAttribute("aria-selected") === "true")?.textContent.trim().startsWith(arguments[0]) ?? false;`,
                  [f.tab],
                ),
              { what: `the ${f.tab} tab shown`, timeout: 30000 },
            );
          }
          await save();
          await app.waitFor(
            () => saved(f.id).includes(JSON.stringify(whole).slice(1, -1)) || saved(f.id).includes(whole),
            {
              what: `every key of ${f.name} in the saved file after ${action}`,
              timeout: 30000,
            },
          );
          await show(f);
          assert.equal(await textOf(target(f)), whole, `${f.name} after ${action}`);
        }
      } finally {
        unload();
      }
    });
  }

  it("keeps every key typed fast into each field when the window is closed 100 ms after the last one", async () => {
    for (const f of FIELDS) {
      await show(f);
      const text = f.text.replace(/\d(?=\D*$)/, "7");
      const unload = loadEveryCore();
      let whole;
      try {
        whole = await typeInto(f, text);
        await requestWindowClose(app);
        await app.waitFor(
          () =>
            app.execute("return true;").then(
              () => false,
              () => true,
            ),
          { what: "the window closed", timeout: 20000 },
        );
      } finally {
        unload();
      }
      await app.close();
      // The unsaved edit is kept with the document and shown again at the next start.
      await start();
      await show(f);
      assert.equal(await textOf(target(f)), whole, f.name);
    }
  });
});
