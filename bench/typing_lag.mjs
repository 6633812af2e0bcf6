// The cost of a key in the request's text fields, a document's rename and an environment's value, in the real window with real X input: each
// field is clicked, emptied, and 40 characters are typed into it with xdotool 25 ms apart, the
// pace of a password manager's auto-type. The lag is the time from the last key leaving xdotool
// to the first frame whose focused field holds all 40 characters (read in the page on every
// animation frame, on the same clock). A field that keeps up shows the last key within a frame
// or two; one whose keys cost more than 25 ms falls further behind with each key.
// With BUSY=1 one process spins on every core while the keys are typed. After the runs, the field
// is typed into once more and clicked away from (its section's tab) 100 ms after the last key
// left xdotool: the text it then holds is whole, or cut short by keys the click overtook.
//   node bench/typing_lag.mjs RUNS
// Prints one line a field: "NAME MEDIAN-LAG WORST-LAG" in seconds, then the page's own time for a
// key's events (median of the runs' means, and the worst single key) in milliseconds, then
// "whole" or "cut:N" (the characters the field kept of the 40).
import { loadEveryCore } from "../e2e/lib/busy.mjs";
import { makeHome } from "../e2e/lib/webdriver.mjs";
import {
  chooseEnvironment,
  chooseTab,
  documentAction,
  fillField,
  openDocument,
  openProjectWorkspace,
  press,
  requestFile,
  startWorkbench,
} from "../e2e/desktop/workbench-driver.mjs";
import { mainWindow, xdotool } from "../e2e/desktop/x-input.mjs";

const runs = Number(process.argv[2] ?? "3");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const forty = (text) => text.padEnd(40, "x").slice(0, 40);

// A workspace of some size around the fields, as a real one has: the whole window redrawn for a
// key costs more with every document the sidebar shows. The fillers' files sort after the three
// typed into, so that those stay among the rows the sidebar draws.
const filler = Array.from({ length: 60 }, (_, index) =>
  requestFile(`zz-filler-${index}`, { name: `Filler ${index}`, url: `http://127.0.0.1:9/filler/${index}` }),
);
const documents = [
  requestFile("bearer", {
    name: "Bearer",
    url: "http://127.0.0.1:9/bearer",
    auth: { type: "bearer", token: { kind: "plain", value: "" }, prefix: "Bearer" },
  }),
  requestFile("oauth", {
    name: "OAuth",
    url: "http://127.0.0.1:9/oauth",
    auth: {
      type: "oauth2",
      grantType: "client_credentials",
      tokenUrl: "",
      clientId: "",
      clientSecret: { kind: "plain", value: "" },
      scopes: "",
    },
  }),
  requestFile("plain", {
    name: "Plain",
    method: "POST",
    url: "",
    headers: [{ name: "X-Trace", value: "", enabled: true }],
    body: { type: "json", data: "" },
  }),
  {
    path: "documents/graphql.yaml",
    content: `${JSON.stringify({
      yorl: 1,
      id: "graphql",
      kind: "graphql",
      name: "GraphQL",
      method: "POST",
      url: "http://127.0.0.1:9/graphql",
      graphql: { query: "", variables: "" },
    })}\n`,
    expectedRevision: null,
  },
  {
    path: "documents/graphql-vars.yaml",
    content: `${JSON.stringify({
      yorl: 1,
      id: "graphql-vars",
      kind: "graphql",
      name: "Variables",
      method: "POST",
      url: "http://127.0.0.1:9/graphql",
      graphql: { query: "query Typed($id: ID) { node(id: $id) { id } }", variables: "", operation: "Typed" },
    })}\n`,
    expectedRevision: null,
  },
  ...filler,
];

const input = (label) => `input[aria-label='${label}']`;
// A JWT (header and claims decode) of exactly 40 characters.
const jwt = "eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.abcd";
const FIELDS = [
  {
    name: "bearer token",
    doc: "Bearer",
    section: "Auth",
    selector: input("Bearer token"),
    label: "Bearer token",
    text: jwt,
  },
  {
    name: "oauth token url",
    doc: "OAuth",
    section: "Auth",
    selector: input("Token URL"),
    label: "Token URL",
    text: forty("http://127.0.0.1:9/oauth/token/typed"),
  },
  {
    name: "oauth client id",
    doc: "OAuth",
    section: "Auth",
    selector: input("Client ID"),
    label: "Client ID",
    text: forty("client-id-typed-by-an-auto-type-tool"),
  },
  {
    name: "oauth client secret",
    doc: "OAuth",
    section: "Auth",
    selector: input("Client Secret"),
    label: "Client Secret",
    text: "{{clientSecret}}-and-24-more-characters-",
  },
  {
    name: "oauth scopes",
    doc: "OAuth",
    section: "Auth",
    selector: input("Scopes"),
    label: "Scopes",
    text: forty("read:profile write:orders read:items"),
  },
  {
    name: "request url",
    doc: "Plain",
    section: "Params",
    selector: input("Request URL"),
    label: "Request URL",
    text: forty("http://127.0.0.1:9/typed/fast?page=2&q="),
  },
  {
    name: "header name",
    doc: "Plain",
    section: "Headers",
    selector: input("header name"),
    label: "header name",
    text: forty("X-Typed-Header-Name-From-Auto-Type"),
  },
  {
    name: "header value",
    doc: "Plain",
    section: "Headers",
    selector: input("Value for X-Trace"),
    label: "Value for X-Trace",
    text: forty("trace-value-typed-fast-by-auto-type"),
  },
  {
    name: "json body",
    doc: "Plain",
    section: "Body",
    selector: ".cm-content[aria-label='JSON request body']",
    code: "JSON request body",
    text: "[1234567, 2345678, 3456789, 4567890, 12]",
  },
  {
    name: "graphql query",
    doc: "GraphQL",
    section: "Query",
    selector: ".cm-content[aria-label='GraphQL query']",
    code: "GraphQL query",
    text: "query Q($a: Int) { items(first: $a) id }",
  },
  {
    name: "graphql variables",
    doc: "Variables",
    section: "Query",
    selector: ".cm-content[aria-label='GraphQL variables']",
    code: "GraphQL variables",
    json: true,
    text: '{"id": "node-typed-fast-by-auto-type-4"}',
  },
  // Outside the request: a document's name in the sidebar's rename, and last (it leaves the
  // documents for the variables) a static variable's value in the active environment.
  {
    name: "sidebar rename",
    open: () => documentAction(app, "Plain", "Rename"),
    selector: "dialog[open] input[aria-label='Document name']",
    label: "Document name",
    away: "dialog[open] h2",
    close: () => xdotool("key", "--clearmodifiers", "Escape"),
    text: forty("Renamed by auto-type, fast, one key a"),
  },
  {
    name: "environment value",
    open: async () => {
      await press(app, "Open variables");
      await app.waitFor(
        () =>
          app.execute(
            `const entry = [...document.querySelectorAll("nav[aria-label='Variable scopes'] button")].find((b) => b.textContent.trim() === "Local");
             entry?.click();
             return entry !== undefined;`,
          ),
        { what: "the environment's scope" },
      );
    },
    selector: "input[aria-label='Value of host']",
    label: "Value of host",
    away: "[aria-label='Variable list']",
    text: forty("https://staging.typed.example.test/api/v2"),
  },
];

const environment = {
  path: "environments/local-env-local.yaml",
  content: [
    "yorl: 1",
    "id: env-local",
    "name: Local",
    "kind: environment",
    "variables:",
    ...["host", "token", "region", "tenant", "version", "user"].flatMap((name, index) => [
      `  - id: var-${name}`,
      `    name: ${name}`,
      "    kind: static",
      "    enabled: true",
      "    sensitive: false",
      `    value: value-${index}`,
    ]),
    "",
  ].join("\n"),
  expectedRevision: null,
};

/** Every core busy while the keys are typed, with BUSY=1; the answer lets them go. */
const busy = () => (process.env.BUSY === "1" ? loadEveryCore() : () => {});

const home = makeHome();
let app;
try {
  app = await startWorkbench(home);
  await openProjectWorkspace(app, "bench-typing", "Typing", documents, [environment]);
  await chooseEnvironment(app, "env-local");
  const window = await mainWindow();
  const centre = (selector) =>
    app.execute(
      `const box = document.querySelector(arguments[0])?.getBoundingClientRect();
       return box ? [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)] : null;`,
      [selector],
    );
  /** Emptied as typing does, and given time to settle before the keys come; then clicked into. */
  const emptyAndClick = async (field) => {
    // Inserting no text leaves a code editor's selection as it is: it is emptied with real keys
    // once clicked into.
    if (!field.code) await fillField(app, field.label, "");
    await sleep(700);
    const [x, y] = await centre(field.selector);
    xdotool("mousemove", "--window", window, String(x), String(y));
    xdotool("click", "1");
    if (field.code) {
      await sleep(200);
      xdotool("key", "--clearmodifiers", "ctrl+a");
      xdotool("key", "--clearmodifiers", "BackSpace");
      await app.waitFor(
        () => app.execute(`return document.querySelector(arguments[0])?.textContent === "";`, [field.selector]),
        { what: `${field.name} emptied` },
      );
    }
    await sleep(400);
  };
  const results = [];
  // TYPING_FIELDS="bearer,url" measures only the fields whose names hold one of the words.
  const only = process.env.TYPING_FIELDS?.split(",").filter(Boolean);
  for (const field of FIELDS.filter((f) => !only || only.some((word) => f.name.includes(word)))) {
    if (field.open) await field.open();
    else {
      await openDocument(app, field.doc);
      await app.waitFor(() => app.execute(`return document.querySelector("#request-tab-auth") !== null;`), {
        what: `the request "${field.doc}"`,
      });
      await chooseTab(app, "Request options", field.section);
    }
    if (field.json) {
      await app.waitFor(
        () =>
          app.execute(
            `const json = [...document.querySelectorAll("[aria-label='GraphQL variables dock'] button")].find((b) => b.textContent.trim() === "JSON");
             json?.click();
             return json !== undefined;`,
          ),
        { what: "the variables dock" },
      );
    }
    await app.waitFor(() => centre(field.selector), { what: `the field ${field.name}` });
    const lags = [];
    const costs = [];
    const worstKeys = [];
    for (let run = 0; run < runs; run++) {
      await emptyAndClick(field);
      await app.execute(
        `const expected = arguments[0];
         const read = () => {
           const at = document.activeElement;
           if (!at) return "";
           return at.classList?.contains("cm-content") ? at.textContent : (at.value ?? "");
         };
         const state = { shown: null, last: "", busy: 0, keys: 0, worstKey: 0 };
         window.__typingLag = state;
         // The time the page spends on each key's events (its listeners and the renders they
         // start), from the window's capturing listener to the end of its bubbling one.
         if (!window.__typingProbe) {
           const probe = { started: 0, key: 0 };
           window.__typingProbe = probe;
           for (const type of ["keydown", "keypress", "beforeinput", "input", "keyup"]) {
             window.addEventListener(type, () => {
               if (type === "keydown") {
                 window.__typingLag.keys++;
                 probe.key = 0;
               }
               probe.started = performance.now();
             }, true);
             window.addEventListener(type, () => {
               const spent = performance.now() - probe.started;
               window.__typingLag.busy += spent;
               probe.key += spent;
               if (type === "keyup") window.__typingLag.worstKey = Math.max(window.__typingLag.worstKey, probe.key);
             });
           }
         }
         const poll = () => {
           state.last = read();
           if (state.last === expected) {
             state.shown = Date.now();
             return;
           }
           requestAnimationFrame(poll);
         };
         requestAnimationFrame(poll);
         return true;`,
        [field.text],
      );
      const unload = busy();
      xdotool("type", "--delay", "25", field.text);
      const typed = Date.now();
      const state = await app
        .waitFor(() => app.execute(`return window.__typingLag.shown === null ? null : window.__typingLag;`), {
          what: `all 40 keys in ${field.name}`,
          timeout: 30000,
          interval: 20,
        })
        .catch(async () => app.execute(`return window.__typingLag;`))
        .finally(unload);
      if (state.shown === null) throw new Error(`${field.name} holds "${state.last}" instead of "${field.text}"`);
      lags.push(Math.max(0, state.shown - typed) / 1000);
      costs.push(state.busy / Math.max(1, state.keys));
      worstKeys.push(state.worstKey);
    }
    // Typed once more, and a click 100 ms after the last key: does the field keep every key?
    await emptyAndClick(field);
    const tab = field.away
      ? await centre(field.away)
      : await app.execute(
          `const tab = [...document.querySelectorAll("[role=tablist][aria-label='Request options'] [role=tab]")]
         .find((t) => t.textContent.trim().startsWith(arguments[0]))?.getBoundingClientRect();
       return tab ? [Math.round(tab.left + tab.width / 2), Math.round(tab.top + tab.height / 2)] : null;`,
          [field.section],
        );
    // Read by a mark, as the field's label may change with what is typed (a header's name).
    await app.execute(`document.activeElement?.setAttribute("data-typed", "")`);
    const unload = busy();
    xdotool("type", "--delay", "25", field.text);
    await sleep(100);
    xdotool("mousemove", "--window", window, String(tab[0]), String(tab[1]));
    xdotool("click", "1");
    await sleep(1000);
    unload();
    // Read once it stays the same: keys the click overtook may still be landing somewhere.
    const read = () =>
      app.execute(
        `const at = document.querySelector("[data-typed]");
         if (!at) return "";
         return at.classList.contains("cm-content")
           ? [...at.querySelectorAll(".cm-line")].map((line) => line.textContent).join("\\n")
           : at.value;`,
      );
    let kept = await read();
    for (let settled = 0; settled < 3;) {
      await sleep(300);
      const now = await read();
      settled = now === kept ? settled + 1 : 0;
      kept = now;
    }
    const whole = kept === field.text ? "whole" : `cut:${kept.length}`;
    await app.execute(`document.querySelector("[data-typed]")?.removeAttribute("data-typed")`);
    const sorted = [...lags].sort((a, b) => a - b);
    const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    results.push([field.name, median(lags), sorted.at(-1), median(costs), Math.max(...worstKeys), whole]);
    // Leave the field so that what it holds is written before the next one is measured.
    xdotool("key", "--clearmodifiers", "Tab");
    await sleep(300);
    if (field.close) {
      field.close();
      await sleep(300);
    }
  }
  for (const [name, median, worst, perKey, worstKey, whole] of results) {
    console.log(
      `${name.replaceAll(" ", "_")} ${median.toFixed(3)} ${worst.toFixed(3)} ${perKey.toFixed(1)} ${worstKey.toFixed(1)} ${whole}`,
    );
  }
} finally {
  await app?.close();
  home.remove();
}
