import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import { shownTabs, waitForWorkbench } from "./workbench-driver.mjs";

const IDENTIFIER = "app.yorl.desktop";
const DOCUMENTS = 10_000;
const FOLDERS = 20;
const name = (n) => `Request ${String(n).padStart(5, "0")}`;
const idOf = (n) => `scale-${String(n).padStart(5, "0")}`;

/** 10,000 small GET requests in 20 folders of the project, as another program writes them. */
function writeRequests(folder) {
  for (let n = 0; n < DOCUMENTS; n++) {
    const group = path.join(folder, "documents", `group-${String(n % FOLDERS).padStart(2, "0")}`);
    if (n < FOLDERS) mkdirSync(group, { recursive: true });
    const id = idOf(n);
    const fields = { yorl: 1, id, kind: "http", name: name(n), method: "GET", url: `http://127.0.0.1:9/items/${n}` };
    writeFileSync(path.join(group, `${id}.yaml`), `${JSON.stringify(fields, null, 2)}\n`);
  }
}

/** The sidebar's scroll box scrolled by `to` (a pixel offset, or "end"); answers the drawn rows. */
function scrollSidebar(app, to) {
  return app.execute(
    `const box = document.querySelector("[data-testid=document-tree]").parentElement.parentElement;
     box.scrollTop = arguments[0] === "end" ? box.scrollHeight : arguments[0];
     return document.querySelectorAll("[data-sidebar-document-id]").length;`,
    [to],
  );
}

/** The names of the drawn rows of the tree, top to bottom, with their place in the list. */
function drawnRows(app) {
  return app.execute(
    `return [...document.querySelectorAll("[data-testid=document-tree] [data-sidebar-document-id]")]
       .map((row) => ({ index: Number(row.dataset.index), name: row.querySelector("[data-document-name]").textContent }))
       .sort((a, b) => a.index - b.index);`,
  );
}

describe("a project folder of ten thousand documents", () => {
  it("starts, draws only the rows in view, and the sidebar scrolls to the last one, which opens", async () => {
    const home = makeHome();
    let app;
    try {
      // The window makes its workspace and is closed; then the project gets its documents on disk.
      app = await startApp({ env: home.env });
      await waitForWorkbench(app);
      const id = (await app.invokeFromPage("load_persistence", {})).body.activeWorkspaceId;
      await app.close();
      app = null;
      const folder = path.join(home.data, IDENTIFIER, "projects", id);
      assert.ok(existsSync(path.join(folder, "yorl.yaml")), folder);
      writeRequests(folder);

      app = await startApp({ env: home.env });
      await app.waitFor(
        () =>
          app.execute(
            `return document.querySelector("header [aria-label='Select workspace']") !== null &&
               document.querySelector("[data-testid=app-frame]")?.getAttribute("aria-busy") === "false" &&
               document.querySelector("[data-testid=document-tree] [data-sidebar-document-id]") !== null;`,
          ),
        { what: "the workbench with the project's documents", timeout: 240000, interval: 250 },
      );
      const first = await drawnRows(app);
      assert.ok(first.length > 5 && first.length < 150, `${first.length} rows drawn at the top`);

      // Every folder is open: the last row is the last document of the last folder.
      await app.waitFor(
        async () => {
          await scrollSidebar(app, "end");
          return (await drawnRows(app)).at(-1)?.index === DOCUMENTS + FOLDERS - 1;
        },
        { what: "the last row drawn", timeout: 30000 },
      );
      const last = await drawnRows(app);
      assert.equal(last.at(-1).name, name(DOCUMENTS - 1));
      assert.ok(last.length < 150, `${last.length} rows drawn at the end`);
      assert.equal(
        last.some((row) => row.name === first[0].name),
        false,
      );

      const opened = await app.execute(
        `const row = [...document.querySelectorAll("[data-sidebar-document-id] [data-document-name]")]
           .find((element) => element.textContent === arguments[0]);
         row?.closest("button").click();
         return row !== undefined;`,
        [name(DOCUMENTS - 1)],
      );
      assert.equal(opened, true);
      await app.waitFor(
        async () => {
          const tabs = await shownTabs(app);
          return tabs.titles.includes(name(DOCUMENTS - 1)) && tabs.selected === idOf(DOCUMENTS - 1);
        },
        { what: "the last document open in its tab", timeout: 30000 },
      );
    } finally {
      await app?.close();
      home.remove();
    }
  });
});
