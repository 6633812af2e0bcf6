import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { makeHome, ROOT, startApp } from "../lib/webdriver.mjs";
import {
  answerDialog,
  createFolder,
  createSavedRequest,
  documentAction,
  moveDocumentTo,
  press,
  shownTabs,
  shownTree,
  shownWorkspaces,
  waitForWorkbench,
} from "./workbench-driver.mjs";

async function start(home) {
  const app = await startApp({ env: home.env });
  try {
    await waitForWorkbench(app);
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}

const savedTree = async (app) => {
  const tree = await shownTree(app);
  return {
    folders: tree.folders,
    // The same tree: which documents lie in which folder, whatever their order among siblings.
    documents: tree.documents
      .filter((d) => d.saved)
      .map((d) => [d.name, d.folder])
      .sort((a, b) => a[0].localeCompare(b[0])),
  };
};

describe("the workbench as a new user meets it", () => {
  it("creates, renames, duplicates, moves and deletes requests, and finds the same tree after a restart", async () => {
    const home = makeHome();
    let app = await start(home);
    try {
      assert.deepEqual(
        (await shownWorkspaces(app)).map((w) => [w.name, w.active]),
        [["Personal", true]],
      );

      await createSavedRequest(app, "List users");
      await createSavedRequest(app, "Create user");
      await documentAction(app, "List users", "Rename");
      await answerDialog(app, "Rename document", "List all users");
      await app.waitFor(async () => (await shownTree(app)).documents.some((d) => d.name === "List all users"), {
        what: "the renamed request",
      });

      // The copy is a draft until it is saved under its own name.
      await documentAction(app, "Create user", "Duplicate");
      await app.waitFor(async () => (await shownTabs(app)).titles.some((t) => t.endsWith("Create user copy")), {
        what: "the copy",
      });
      await press(app, "Save document");
      await answerDialog(app, "Save document", "Create admin");

      await createFolder(app, "Accounts");
      await moveDocumentTo(app, "Create user", "Accounts");
      await moveDocumentTo(app, "Create admin", "Accounts");
      await documentAction(app, "List all users", "Delete");

      const expected = {
        folders: ["Accounts"],
        documents: [
          ["Create admin", "Accounts"],
          ["Create user", "Accounts"],
        ],
      };
      await app.waitFor(async () => JSON.stringify(await savedTree(app)) === JSON.stringify(expected), {
        what: "the tree after the edits",
      });

      mkdirSync(path.join(ROOT, "build"), { recursive: true });
      writeFileSync(path.join(ROOT, "build", "workbench.png"), await app.screenshot());

      // Past the autosave delay, then a new start of the application over the same profile.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      await app.close();
      app = await start(home);
      assert.deepEqual(await savedTree(app), expected);
      assert.deepEqual(
        (await shownWorkspaces(app)).map((w) => [w.name, w.active]),
        [["Personal", true]],
      );
    } finally {
      await app.close();
      home.remove();
    }
  });
});
