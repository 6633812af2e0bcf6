import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { BUILD_BIN, makeHome, startApp } from "../lib/webdriver.mjs";
import { waitForWorkbench } from "./workbench-driver.mjs";

const IDENTIFIER = "app.yorl.desktop";
const NAMES = ["Renamed one", "Renamed two", "Renamed three"];

/** The names of the tree's document rows. */
function treeNames(app) {
  return app.execute(
    `return [...document.querySelectorAll("[data-testid=document-tree] [data-sidebar-document-id]")]
       .map((row) => row.querySelector("[data-document-name]")?.textContent ?? "");`,
  );
}

describe("a folder rename whose apply met a full disk half-way", () => {
  it("lists every document of the folder once at the next start, after a Send and a close", async () => {
    const home = makeHome();
    let app;
    try {
      app = await startApp({ env: home.env });
      await waitForWorkbench(app);
      const id = (await app.invokeFromPage("load_persistence", {})).body.activeWorkspaceId;
      await app.close();
      app = null;
      const data = path.join(home.data, IDENTIFIER);
      const folder = path.join(data, "projects", id, "documents", "F");
      assert.ok(existsSync(path.join(data, "projects", id, "yorl.yaml")));
      mkdirSync(folder, { recursive: true });
      NAMES.forEach((name, n) => {
        const fields = {
          yorl: 1,
          id: `renamed-${n}`,
          kind: "http",
          name,
          method: "GET",
          url: `http://127.0.0.1:9/${n}`,
        };
        writeFileSync(path.join(folder, `renamed-${n}.yaml`), `${JSON.stringify(fields, null, 2)}\n`);
      });
      // The rename fails on a full disk, then a Send is made and the application closes.
      execFileSync(path.join(BUILD_BIN, "yorl_persistence_tests"), ["--gtest_filter=SaveJournalSeedSeam.*"], {
        env: { ...process.env, YORL_SAVE_JOURNAL_DATA: data, YORL_SAVE_JOURNAL_WORKSPACE: id },
        stdio: "ignore",
      });
      for (let start = 0; start < 2; start++) {
        app = await startApp({ env: home.env });
        await app.waitFor(
          async () => (await treeNames(app)).filter((name) => NAMES.includes(name)).length >= NAMES.length,
          { what: "the folder's documents in the sidebar", timeout: 60000, interval: 250 },
        );
        const shown = (await treeNames(app)).filter((name) => NAMES.includes(name)).sort();
        assert.deepEqual(shown, [...NAMES].sort());
        const loaded = await app.invokeFromPage("load_persistence", {});
        const files = Object.keys(loaded.body.workspaces.find((w) => w.id === id).files);
        assert.deepEqual(
          files.filter((file) => file.includes("/renamed-")).sort(),
          NAMES.map((_, n) => `documents/G/renamed-${n}.yaml`),
        );
        await app.close();
        app = null;
      }
    } finally {
      await app?.close();
      home.remove();
    }
  });
});
