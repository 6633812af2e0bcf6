// Typing into the GraphQL request's editors in the real window while the operation declares
// variables: a connection introspects a generated schema of filter inputs from a loopback
// server, a request is made from its first root field (whose filter is a variable, so the
// variables form is drawn), and real keys 25 ms apart go into the query editor and then into the
// variables JSON editor. The lag is the time from the last key sent to the editor showing every
// key, polled from outside the page. The query is typed into twice: with the variables form
// shown below it, and with the variables shown as JSON.
//   node bench/graphql_typing_window.mjs TABLES RELATIONS RUNS
// Prints one line an editor: the median and largest lag of RUNS runs of 40 keys, in seconds.
import { startGraphqlServer } from "../e2e/lib/graphql-server.mjs";
import { makeHome } from "../e2e/lib/webdriver.mjs";
import { mainWindow, xdotool } from "../e2e/desktop/x-input.mjs";
import {
  chooseMenuItem,
  chooseTab,
  fillCodeEditor,
  fillField,
  press,
  startWorkbench,
} from "../e2e/desktop/workbench-driver.mjs";

const [tables = 40, relations = 4, runs = 3] = process.argv.slice(2).map(Number);
const KEYS = 40;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

/** Filter inputs linked through their relations, as generated APIs write them. */
function filtersSdl() {
  const inputs = Array.from({ length: tables }, (_, i) => {
    const links = Array.from({ length: relations }, (_, k) => `  rel${k}: T${(i + k + 1) % tables}Filter`);
    return [
      `input T${i}Filter {`,
      "  id: ID",
      "  name: StringFilter",
      `  and: [T${i}Filter!]`,
      `  or: [T${i}Filter!]`,
      `  not: T${i}Filter`,
      ...links,
      "}",
    ].join("\n");
  });
  const roots = Array.from({ length: tables }, (_, i) => `  t${i}(where: T${i}Filter): [String]`);
  return [
    `type Query {\n${roots.join("\n")}\n}`,
    "input StringFilter {\n  eq: String\n  in: [String!]\n  like: String\n}",
    ...inputs,
  ].join("\n\n");
}

const CONNECTION = 'section[aria-label="Schema connection"]';
const editorText = (app, label) =>
  app.execute(
    `const content = document.querySelector(".cm-content[aria-label='" + arguments[0] + "']");
     return content ? [...content.querySelectorAll(".cm-line")].map((line) => line.textContent).join("\\n") : null;`,
    [label],
  );

async function clickButton(app, scope, name) {
  await app.waitFor(
    () =>
      app.execute(
        `const button = [...(document.querySelector(arguments[0])?.querySelectorAll("button") ?? [])]
           .find((b) => (b.getAttribute("aria-label") ?? b.textContent).trim() === arguments[1]);
         if (!button) return false;
         button.click();
         return true;`,
        [scope, name],
      ),
    { what: `the button "${name}"`, timeout: 30000 },
  );
}

/** Clicks the editor's last line with the real pointer, then moves with real keys. */
async function placeCursor(app, window, label, keys) {
  const [x, y] = await app.execute(
    `const lines = document.querySelector(".cm-content[aria-label='" + arguments[0] + "']").querySelectorAll(".cm-line");
     const box = lines[lines.length - 1].getBoundingClientRect();
     return [Math.round(box.left + 8), Math.round(box.top + box.height / 2)];`,
    [label],
  );
  xdotool("mousemove", "--window", window, String(x), String(y));
  xdotool("click", "1");
  await sleep(200);
  for (const key of keys) {
    xdotool("key", "--clearmodifiers", key);
    await sleep(60);
  }
  await sleep(300);
}

/** Real keys 25 ms apart; answers the seconds from the last key sent to the editor showing them all. */
async function typeAndWait(app, label, letter) {
  const before = await editorText(app, label);
  const text = letter.repeat(KEYS);
  xdotool("type", "--delay", "25", text);
  const sent = performance.now();
  for (;;) {
    const shown = await editorText(app, label);
    if (shown !== null && shown.length >= before.length + KEYS && shown.includes(text)) break;
    if (performance.now() - sent > 60000) throw new Error(`the keys did not arrive in ${label}: ${shown}`);
  }
  return (performance.now() - sent) / 1000;
}

const server = await startGraphqlServer({ token: "bench-token", sdl: filtersSdl() });
const app = await startWorkbench(makeHome());
try {
  await app.execute(
    `document.querySelector("#workspace-sidebar button[aria-label='Create document']").click(); return true;`,
  );
  await chooseMenuItem(app, "GraphQL schema", "New document type");
  await app.waitFor(
    () =>
      app.execute(`return document.querySelector(arguments[0] + " [role=status]")?.textContent === "Not fetched";`, [
        CONNECTION,
      ]),
    {
      what: "the new schema connection",
    },
  );
  await press(app, "Schema Connection settings");
  await app.waitFor(
    () => app.execute(`return document.querySelector("dialog[open] input[aria-label='Request endpoint']") !== null;`),
    {
      what: "the connection's settings",
    },
  );
  await fillField(app, "Request endpoint", `${server.origin}/graphql`);
  await chooseTab(app, "Schema Connection settings", "Authentication");
  await app.waitFor(
    () =>
      app.execute(
        `return document.querySelector("dialog[open] [role=tablist][aria-label='Authentication type']") !== null;`,
      ),
    {
      what: "the authentication editor",
    },
  );
  await chooseTab(app, "Authentication type", "Bearer");
  await app.waitFor(
    () => app.execute(`return document.querySelector("dialog[open] input[aria-label='Bearer token']") !== null;`),
    {
      what: "the bearer token field",
    },
  );
  await fillField(app, "Bearer token", "bench-token");
  await press(app, "Done");
  await press(app, "Reload");
  await app.waitFor(
    () =>
      app.execute(`return document.querySelector(arguments[0] + " [role=status]")?.textContent === "Loaded";`, [
        CONNECTION,
      ]),
    {
      what: "the introspected schema",
      timeout: 60000,
    },
  );
  await clickButton(app, `${CONNECTION} nav[aria-label="Type registry"]`, "Create request for t0");
  await app.waitFor(
    () => app.execute(`return document.querySelector("[aria-label='GraphQL input where']") !== null;`),
    {
      what: "the variables form of the new request",
      timeout: 30000,
    },
  );
  const window = await mainWindow();
  const lags = { query: [], variables: [] };
  for (let run = 0; run < runs; run++) {
    // Into the query: after the root field, as a second field of the selection (it still parses).
    await placeCursor(app, window, "GraphQL query", ["ctrl+End", "Up", "End", "space"]);
    lags.query.push(await typeAndWait(app, "GraphQL query", "q"));
  }
  await clickButton(app, `section[aria-label="GraphQL variables dock"]`, "JSON");
  await app.waitFor(async () => (await editorText(app, "GraphQL variables")) !== null, {
    what: "the variables JSON editor",
  });
  await fillCodeEditor(app, "GraphQL variables", '{"where": {"id": "x"}}');
  await sleep(500);
  for (let run = 0; run < runs; run++) {
    // Into the id's string.
    await placeCursor(app, window, "GraphQL variables", ["ctrl+End", "Left", "Left", "Left"]);
    lags.variables.push(await typeAndWait(app, "GraphQL variables", "v"));
  }
  // The query again, the dock now showing the JSON rather than the form's fields.
  lags["query (variables as JSON)"] = [];
  for (let run = 0; run < runs; run++) {
    await placeCursor(app, window, "GraphQL query", ["ctrl+End", "Up", "End", "space"]);
    lags["query (variables as JSON)"].push(await typeAndWait(app, "GraphQL query", "r"));
  }
  for (const [editor, values] of Object.entries(lags)) {
    console.log(
      `${editor} editor, ${tables + 2} types: lag after the last of ${KEYS} keys 25 ms apart: median ${median(values).toFixed(2)} s, largest ${Math.max(...values).toFixed(2)} s (${values.length} runs)`,
    );
  }
} finally {
  await app.close();
  await server.close();
}
