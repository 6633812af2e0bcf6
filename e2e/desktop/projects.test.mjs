import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { appPerSuite, startShown } from "../lib/webdriver.mjs";

const sha256 = (text) => createHash("sha256").update(text).digest("hex");

async function start(home) {
  const app = await startShown(home);
  // The workbench loads (and first saves) its workspaces at start; the commands below come after.
  await app.waitFor(
    () => app.execute(`return document.querySelector("[aria-label=Workspace], [data-testid=load-error]") !== null;`),
    { what: "the workbench's first load" },
  );
  return app;
}

describe("project folders from the page", () => {
  const suite = appPerSuite(start);

  it("commits a new workspace that load_persistence returns after a restart", async () => {
    // The page's first save of a fresh home writes its own active workspace; on a loaded machine
    // it can land after the workbench is drawn, and would then overwrite the choice made below.
    await suite.app.waitFor(
      async () => (await suite.app.invokeFromPage("load_persistence")).body?.activeWorkspaceId === "personal",
      { what: "the workbench's first save" },
    );
    const manifest = "name: Desk\n";
    const committed = await suite.app.invokeFromPage("commit_project", {
      id: "desk",
      files: [
        { path: "yorl.yaml", content: manifest, expectedRevision: null },
        { path: "environments/dev.yaml", content: "vars: {}\n" },
      ],
      local: [{ table: "drafts", id: "d1", value: { text: "draft" } }],
    });
    assert.equal(committed.ok, true, JSON.stringify(committed));
    // (Member order is checked natively: WebDriver's own serialisation does not keep it.)
    assert.deepEqual(Object.keys(committed.body).sort(), ["environments/dev.yaml", "yorl.yaml"]);
    assert.deepEqual(committed.body["yorl.yaml"], {
      content: manifest,
      revision: sha256(manifest),
    });

    const folder = path.join(suite.home.data, "app.yorl.desktop", "projects", "desk");
    assert.equal(readFileSync(path.join(folder, "yorl.yaml"), "utf8"), manifest);

    // A stale revision is refused and writes nothing.
    const stale = await suite.app.invokeFromPage("commit_project", {
      id: "desk",
      files: [
        {
          path: "yorl.yaml",
          content: "name: Other\n",
          expectedRevision: sha256("old"),
        },
      ],
      local: [],
    });
    assert.deepEqual(stale, {
      ok: false,
      status: 400,
      body: "Project file changed externally. Reload the workspace before saving; existing files have not been overwritten.",
    });
    const invalid = await suite.app.invokeFromPage("set_local_active_workspace", { id: "a/b" });
    assert.equal(invalid.body, "Invalid workspace identifier");
    assert.equal(
      (
        await suite.app.invokeFromPage("set_local_active_workspace", {
          id: "desk",
        })
      ).ok,
      true,
    );

    await suite.app.close();
    suite.app = await start(suite.home);
    const loaded = await suite.app.invokeFromPage("load_persistence");
    assert.equal(loaded.ok, true, JSON.stringify(loaded));
    assert.equal(loaded.body.activeWorkspaceId, "desk");
    // Beside the workbench's own "personal" workspace.
    assert.deepEqual(loaded.body.workspaces.map((w) => w.id).sort(), ["desk", "personal"]);
    const workspace = loaded.body.workspaces.find((w) => w.id === "desk");
    assert.deepEqual(workspace.files["yorl.yaml"], {
      content: manifest,
      revision: sha256(manifest),
    });
    assert.equal(workspace.files["environments/dev.yaml"].content, "vars: {}\n");
    assert.deepEqual(workspace.local, [{ table: "drafts", id: "d1", value: { text: "draft" } }]);

    const deleted = await suite.app.invokeFromPage("delete_project", {
      id: "desk",
    });
    assert.deepEqual(deleted, { ok: true, status: 200, body: null });
    assert.equal(existsSync(folder), false);
  });
});
