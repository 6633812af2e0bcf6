import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import {
  appPerSuite,
  makeHome,
  startApp,
  statusRecordingBinary,
} from "../lib/webdriver.mjs";

/** The workspaces the page shows: id, name, whether active, and the names of saved documents. */
function shownWorkspaces(app) {
  return app.execute(
    `return [...document.querySelectorAll("[data-workspace-id]")].map((item) => ({
       id: item.dataset.workspaceId,
       active: item.dataset.active === "true",
       name: item.querySelector("span").textContent,
       documents: [...item.querySelectorAll("[data-document-id]")].map((d) => d.textContent),
     }));`,
  );
}

/** Presses a button of the frame by its text (the window takes no synthetic pointer input). */
function press(app, label) {
  return app.execute(
    `const button = [...document.querySelectorAll("[aria-label=Workspaces] button")].find((b) => b.textContent === arguments[0]);
     button.click();
     return true;`,
    [label],
  );
}

async function start(home, options = {}) {
  const app = await startApp({ env: home.env, ...options });
  try {
    await app.waitFor(
      async () => {
        if ((await shownWorkspaces(app)).length > 0) return true;
        // A failed load shows its sentence; report it instead of waiting on.
        const failure = await app.execute(
          `return document.querySelector("[data-testid=load-error]")?.textContent ?? null;`,
        );
        if (failure) throw new Error(`the load failed: ${failure}`);
        return false;
      },
      { what: "the loaded workspaces" },
    );
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}

const folderOf = (home, id) =>
  path.join(home.data, "app.yorl.desktop", "projects", id);

function documentFiles(folder) {
  const documents = path.join(folder, "documents");
  return existsSync(documents)
    ? readdirSync(documents).filter((name) => name.endsWith(".yaml"))
    : [];
}

describe("workbench persistence in the desktop window", () => {
  const suite = appPerSuite(start);

  it("autosaves a new workspace and request as YAML files, takes in an outside edit and finds both after a restart", async () => {
    assert.deepEqual(
      (await shownWorkspaces(suite.app)).map((w) => [w.name, w.active]),
      [["Personal", true]],
    );
    await press(suite.app, "New workspace");
    await suite.app.waitFor(
      async () =>
        (await shownWorkspaces(suite.app)).some(
          (w) => w.name === "Workspace 2" && w.active,
        ),
      {
        what: "the new workspace",
      },
    );
    await press(suite.app, "New request");
    const created = await suite.app.waitFor(
      async () =>
        (await shownWorkspaces(suite.app)).find(
          (w) => w.name === "Workspace 2" && w.documents.includes("Request 1"),
        ),
      { what: "the new request" },
    );

    // Autosave writes the manifest and the request's own file into the workspace's folder.
    const folder = folderOf(suite.home, created.id);
    const [requestFile] = await suite.app.waitFor(
      async () => {
        const manifest = path.join(folder, "yorl.yaml");
        if (
          !existsSync(manifest) ||
          !readFileSync(manifest, "utf8").includes("name: Workspace 2")
        )
          return false;
        const files = documentFiles(folder);
        return (
          files.length === 1 &&
          readFileSync(
            path.join(folder, "documents", files[0]),
            "utf8",
          ).includes("name: Request 1") &&
          files
        );
      },
      { what: "the project files on disk" },
    );
    const requestPath = path.join(folder, "documents", requestFile);
    assert.match(
      readFileSync(path.join(folder, "yorl.yaml"), "utf8"),
      /^yorl: 1\n/,
    );

    // Another program renames the request and leaves a comment; the model takes the edit over
    // and the next autosave keeps the file exactly as that program wrote it.
    const edited = `# renamed by hand\n${readFileSync(requestPath, "utf8").replace("name: Request 1", "name: Edited outside")}`;
    writeFileSync(requestPath, edited);
    await suite.app.waitFor(
      async () =>
        (await shownWorkspaces(suite.app))
          .find((w) => w.id === created.id)
          ?.documents.includes("Edited outside"),
      { what: "the outside edit in the model" },
    );
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.equal(readFileSync(requestPath, "utf8"), edited);
    assert.deepEqual(documentFiles(folder), [requestFile]);

    await suite.app.close();
    suite.app = await start(suite.home);
    const restored = (await shownWorkspaces(suite.app)).sort((a, b) =>
      a.name.localeCompare(b.name),
    );
    assert.deepEqual(
      restored.map((w) => [w.name, w.active, w.documents]),
      [
        ["Personal", false, []],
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
      await app
        .execute(
          `[...document.querySelectorAll("[aria-label=Workspaces] button")].find((b) => b.textContent === "New workspace").click();
           fetch("ipc://localhost/" + encodeURIComponent("plugin:window|close"), {
             method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify({ label: "main" }),
           }).catch(() => {});
           return true;`,
        )
        .catch(() => {});
      const deadline = Date.now() + 15000;
      while (!existsSync(recorded.statusFile) && Date.now() < deadline)
        await new Promise((r) => setTimeout(r, 100));
      assert.equal(
        existsSync(recorded.statusFile) &&
          readFileSync(recorded.statusFile, "utf8").trim(),
        "0",
      );

      const projects = path.join(home.data, "app.yorl.desktop", "projects");
      const created = readdirSync(projects).filter((id) => !before.has(id));
      assert.equal(created.length, 1);
      assert.match(
        readFileSync(path.join(projects, created[0], "yorl.yaml"), "utf8"),
        /name: Workspace 2/,
      );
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
      await app
        .execute(
          `[...document.querySelectorAll("[aria-label=Workspaces] button")].find((b) => b.textContent === "New workspace").click();
           const close = () => fetch("ipc://localhost/" + encodeURIComponent("plugin:window|close"), {
             method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify({ label: "main" }),
           }).catch(() => {});
           close();
           close();
           return true;`,
        )
        .catch(() => {});
      const deadline = Date.now() + 15000;
      while (!existsSync(recorded.statusFile) && Date.now() < deadline)
        await new Promise((r) => setTimeout(r, 100));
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
