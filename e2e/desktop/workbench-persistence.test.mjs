import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { appPerSuite, makeHome, requestWindowClose, startApp, statusRecordingBinary } from "../lib/webdriver.mjs";
import { createSavedRequest, newWorkspace, shownWorkspaces, waitForWorkbench } from "./workbench-driver.mjs";

async function start(home, options = {}) {
  const app = await startApp({ env: home.env, ...options });
  try {
    await waitForWorkbench(app);
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}

const folderOf = (home, id) => path.join(home.data, "app.yorl.desktop", "projects", id);

function documentFiles(folder) {
  const documents = path.join(folder, "documents");
  return existsSync(documents) ? readdirSync(documents).filter((name) => name.endsWith(".yaml")) : [];
}

describe("workbench persistence in the desktop window", () => {
  const suite = appPerSuite(start);

  it("autosaves a new workspace and request as YAML files, takes in an outside edit and finds both after a restart", async () => {
    assert.deepEqual(
      (await shownWorkspaces(suite.app)).map((w) => [w.name, w.active]),
      [["Personal", true]],
    );
    await newWorkspace(suite.app, "Workspace 2");
    await suite.app.waitFor(
      async () => (await shownWorkspaces(suite.app)).some((w) => w.name === "Workspace 2" && w.active),
      {
        what: "the new workspace",
      },
    );
    await createSavedRequest(suite.app, "Request 1");
    const created = await suite.app.waitFor(
      async () =>
        (await shownWorkspaces(suite.app)).find((w) => w.name === "Workspace 2" && w.documents.includes("Request 1")),
      { what: "the new request" },
    );

    // Autosave writes the manifest and the request's own file into the workspace's folder.
    const folder = folderOf(suite.home, created.id);
    const [requestFile] = await suite.app.waitFor(
      async () => {
        const manifest = path.join(folder, "yorl.yaml");
        if (!existsSync(manifest) || !readFileSync(manifest, "utf8").includes("name: Workspace 2")) return false;
        const files = documentFiles(folder);
        return (
          files.length === 1 &&
          readFileSync(path.join(folder, "documents", files[0]), "utf8").includes("name: Request 1") &&
          files
        );
      },
      { what: "the project files on disk" },
    );
    const requestPath = path.join(folder, "documents", requestFile);
    assert.match(readFileSync(path.join(folder, "yorl.yaml"), "utf8"), /^yorl: 1\n/);

    // Another program renames the request and leaves a comment; the model takes the edit over
    // and the next autosave keeps the file exactly as that program wrote it.
    const edited = `# renamed by hand\n${readFileSync(requestPath, "utf8").replace("name: Request 1", "name: Edited outside")}`;
    writeFileSync(requestPath, edited);
    await suite.app.waitFor(
      async () =>
        (await shownWorkspaces(suite.app)).find((w) => w.id === created.id)?.documents.includes("Edited outside"),
      { what: "the outside edit in the model" },
    );
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(readFileSync(requestPath, "utf8"), edited);
    assert.deepEqual(documentFiles(folder), [requestFile]);

    await suite.app.close();
    suite.app = await start(suite.home);
    const restored = (await shownWorkspaces(suite.app)).sort((a, b) => a.name.localeCompare(b.name));
    assert.deepEqual(
      restored.map((w) => [w.name, w.active, w.documents]),
      [
        ["Personal", false, null],
        ["Workspace 2", true, ["Edited outside"]],
      ],
    );
    assert.equal(restored[1].id, created.id);
    assert.equal(readFileSync(requestPath, "utf8"), edited);
  });
});

describe("closing the desktop window", () => {
  it("hands the close request to the workbench, which saves the edit still waiting for autosave and exits with 0", async () => {
    const home = makeHome();
    const recorded = statusRecordingBinary();
    const app = await start(home, { binary: recorded.wrapper });
    try {
      const before = new Set((await shownWorkspaces(app)).map((w) => w.id));
      // The edit and the close request leave the page together, well inside the autosave delay.
      await newWorkspace(app, "Workspace 2");
      await requestWindowClose(app);
      const deadline = Date.now() + 15000;
      while (!existsSync(recorded.statusFile) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      assert.equal(existsSync(recorded.statusFile) && readFileSync(recorded.statusFile, "utf8").trim(), "0");

      const projects = path.join(home.data, "app.yorl.desktop", "projects");
      const created = readdirSync(projects).filter((id) => !before.has(id));
      assert.equal(created.length, 1);
      assert.match(readFileSync(path.join(projects, created[0], "yorl.yaml"), "utf8"), /name: Workspace 2/);
    } finally {
      await app.close();
      recorded.remove();
      home.remove();
    }
  });

  it("holds a second close request that comes while the first is saving, and the edit is on disk after exit", async () => {
    const home = makeHome();
    const recorded = statusRecordingBinary();
    const app = await start(home, { binary: recorded.wrapper });
    try {
      const before = new Set((await shownWorkspaces(app)).map((w) => w.id));
      // An edit, then two close requests back to back, as a double click on the close button.
      await newWorkspace(app, "Workspace 2");
      await app
        .execute(
          `const close = () => fetch("ipc://localhost/" + encodeURIComponent("plugin:window|close"), {
             method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify({ label: "main" }),
           }).catch(() => {});
           close();
           close();
           return true;`,
        )
        .catch(() => {});
      const deadline = Date.now() + 15000;
      while (!existsSync(recorded.statusFile) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
      assert.equal(existsSync(recorded.statusFile) && readFileSync(recorded.statusFile, "utf8").trim(), "0");

      const projects = path.join(home.data, "app.yorl.desktop", "projects");
      const created = readdirSync(projects).filter((id) => !before.has(id));
      assert.equal(created.length, 1);
      assert.match(readFileSync(path.join(projects, created[0], "yorl.yaml"), "utf8"), /name: Workspace 2/);
    } finally {
      await app.close();
      recorded.remove();
      home.remove();
    }
  });
});
