// Project folders written while the application is closed, as another program (a teammate's
// commit, a merge, another tool) leaves them: every file within the limits loads and saves, and
// nothing is rewritten that the user did not change.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { makeHome, requestWindowClose, startApp } from "../lib/webdriver.mjs";
import { answerDialog, documentAction, fillField, openDocument, press, shownWorkspaces } from "./workbench-driver.mjs";

const folderOf = (home, id) => path.join(home.data, "app.yorl.desktop", "projects", id);

/** Starts the application and waits for the loaded workbench, with time for a large project. */
async function start(home) {
  const app = await startApp({ env: home.env });
  try {
    await app.waitFor(
      async () => {
        const failure = await app.execute(
          `return document.querySelector("[data-testid=load-error]")?.textContent ?? null;`,
        );
        if (failure) throw new Error(`the load failed: ${failure}`);
        return app.execute(
          `return document.querySelector("header [aria-label='Select workspace']") !== null &&
             document.querySelector("[data-testid=app-frame]")?.getAttribute("aria-busy") === "false";`,
        );
      },
      { what: "the loaded workbench", timeout: 180000, interval: 500 },
    );
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}

/** Asks the window to close as its close button does, and waits until the application has gone. */
async function closeWindow(app) {
  await requestWindowClose(app);
  // The page saves before it exits; once it has, the session no longer answers.
  const deadline = Date.now() + 120000;
  while (Date.now() < deadline) {
    try {
      await app.execute("return true;");
    } catch {
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  await app.close();
}

/**
 * Registers a workspace of that id in a fresh application (its manifest and placeholder files,
 * as a first open of its folder does) and closes it, so that its folder can then be written
 * from outside while nothing runs.
 */
async function registered(home, id, paths) {
  const app = await start(home);
  try {
    const files = [
      { path: "yorl.yaml", content: `yorl: 1\nworkspace:\n  id: ${id}\n  name: ${id}\n`, expectedRevision: null },
      ...paths.map((p, i) => ({
        path: p,
        content: `yorl: 1\nid: placeholder-${i}\nkind: http\nname: Placeholder ${i}\nmethod: GET\nurl: https://placeholder.test/\n`,
        expectedRevision: null,
      })),
    ];
    const committed = await app.invokeFromPage("commit_project", { id, files, local: [] });
    assert.equal(committed.ok, true, JSON.stringify(committed.body));
    const active = await app.invokeFromPage("set_local_active_workspace", { id });
    assert.equal(active.ok, true, JSON.stringify(active.body));
  } finally {
    await closeWindow(app);
  }
  return folderOf(home, id);
}

/** The URL field of the open request, or null while none shows. */
const urlShown = (app) =>
  app.execute(`return document.querySelector("input[aria-label='Request URL']")?.value ?? null;`);

const pageText = (app) => app.execute(`return document.body.innerText;`);

describe("project files written while the application is closed", () => {
  it("a request file of 60 MiB loads, saves after an edit and starts again", async () => {
    const home = makeHome();
    try {
      const folder = await registered(home, "large", ["documents/big.yaml"]);
      const line = `{"id": 123456, "name": "a line of a large request body", "value": "${"x".repeat(40)}"},`;
      const lines = Math.ceil((60 * 1024 * 1024) / (line.length + 5));
      const body = Array.from({ length: lines }, () => `    ${line}`).join("\n");
      const text = `yorl: 1\nid: big\nkind: http\nname: Big\nmethod: POST\nurl: https://large.test/upload\nbody:\n  type: text\n  data: |-\n${body}\n`;
      assert.ok(text.length > 60 * 1024 * 1024);
      writeFileSync(path.join(folder, "documents", "big.yaml"), text);

      let app = await start(home);
      try {
        const shown = await app.waitFor(
          async () => (await shownWorkspaces(app)).find((w) => w.active && w.documents?.includes("Big")),
          { what: "the large request in the sidebar", timeout: 60000 },
        );
        assert.equal(shown.id, "large");
        // Opening it wrote nothing: the file is as it was written.
        assert.equal(readFileSync(path.join(folder, "documents", "big.yaml"), "utf8"), text);

        await documentAction(app, "Big", "Rename");
        await answerDialog(app, "Rename document", "Big renamed");
        await app.waitFor(
          () => {
            const written = readFileSync(path.join(folder, "documents", "big.yaml"), "utf8");
            return written.includes("name: Big renamed") && written.length > 60 * 1024 * 1024;
          },
          { what: "the renamed large request on disk", timeout: 120000, interval: 500 },
        );
        // An edit left unsaved is kept on this machine by the close.
        await openDocument(app, "Big renamed");
        await app.waitFor(() => urlShown(app), { what: "the large request's editor", timeout: 60000 });
        await fillField(app, "Request URL", "https://large.test/edited");
        assert.doesNotMatch(await pageText(app), /received more than|could not be saved|too large/);
      } finally {
        await closeWindow(app);
      }

      app = await start(home);
      try {
        await app.waitFor(
          async () => (await shownWorkspaces(app)).find((w) => w.active && w.documents?.includes("Big renamed")),
          { what: "the renamed large request after a restart", timeout: 60000 },
        );
        await app.waitFor(async () => (await urlShown(app)) === "https://large.test/edited", {
          what: "the unsaved edit after a restart",
          timeout: 60000,
        });
        assert.doesNotMatch(await pageText(app), /received more than|could not be saved|too large/);
        const written = readFileSync(path.join(folder, "documents", "big.yaml"), "utf8");
        assert.ok(written.includes(`    ${line}`));
        assert.ok(written.includes("url: https://large.test/upload"));

        // Saved, the edit goes into the file.
        await press(app, "Save document");
        await app.waitFor(
          () =>
            readFileSync(path.join(folder, "documents", "big.yaml"), "utf8").includes("url: https://large.test/edited"),
          { what: "the saved edit on disk", timeout: 120000, interval: 500 },
        );
      } finally {
        await closeWindow(app);
      }
    } finally {
      home.remove();
    }
  });

  it("files in another program's form keep their bytes through a start and a close", async () => {
    const home = makeHome();
    try {
      const folder = await registered(home, "shared", ["documents/one.yaml", "documents/two.yaml"]);
      const files = {
        // Another key order, an empty optional field and a comment.
        "yorl.yaml": `# shared with the team\nyorl: 1\nworkspace:\n  name: Shared\n  description: ""\n  id: shared\n  variables: []\n`,
        "documents/one.yaml": `yorl: 1\nkind: http\nname: One   # the first\nid: one\nurl: https://one.test/a\nmethod: GET\ndocumentation: ""\ndescription: ""\n`,
        // JSON is YAML too, in the key order another tool writes.
        "documents/two.yaml": `${JSON.stringify({ name: "Two", url: "https://two.test/b", method: "POST", kind: "http", id: "two", yorl: 1, headers: [] }, null, 2)}\n`,
      };
      for (const [file, content] of Object.entries(files)) writeFileSync(path.join(folder, file), content);

      const app = await start(home);
      try {
        await app.waitFor(
          async () => {
            const active = (await shownWorkspaces(app)).find((w) => w.active);
            return active?.name === "Shared" && active.documents?.length === 2;
          },
          { what: "the shared workspace with its two requests" },
        );
        // Past the autosave of the loaded model.
        await new Promise((resolve) => setTimeout(resolve, 1500));
      } finally {
        await closeWindow(app);
      }
      for (const [file, content] of Object.entries(files))
        assert.equal(readFileSync(path.join(folder, file), "utf8"), content, file);
    } finally {
      home.remove();
    }
  });

  it("a project kept in git stays clean through a start, typing and a close, and shows what the user saved", async () => {
    const home = makeHome();
    try {
      const folder = await registered(home, "kept", ["documents/placeholder.yaml"]);
      rmSync(path.join(folder, "documents", "placeholder.yaml"));
      // A folder that is a bare directory, and a request whose query is in `params`.
      const search = path.join(folder, "documents", "api", "search.yaml");
      mkdirSync(path.dirname(search), { recursive: true });
      writeFileSync(
        path.join(folder, "yorl.yaml"),
        "# the team's project\nyorl: 1\nworkspace:\n  id: kept\n  name: Kept\n",
      );
      writeFileSync(
        search,
        "# kept by hand\nyorl: 1\nid: search\nname: Search\nurl: https://api.test/search\nmethod: GET\nparams:\n  - name: q\n    value: one\nkind: http\n",
      );
      const git = (...args) => execFileSync("git", ["-C", folder, ...args], { encoding: "utf8" });
      git("init", "-q");
      git("add", "-A");
      git("-c", "user.name=Team", "-c", "user.email=team@example.test", "commit", "-qm", "The team's project");
      const status = () => git("status", "--porcelain", "--untracked-files=all").split("\n").filter(Boolean).sort();

      let app = await start(home);
      try {
        await app.waitFor(
          async () => (await shownWorkspaces(app)).find((w) => w.active && w.documents?.includes("Search")),
          { what: "the request in the sidebar" },
        );
        await openDocument(app, "Search");
        const url = await app.waitFor(() => urlShown(app), { what: "the request's editor" });
        await fillField(app, "Request URL", `${url}/x`);
        // Past the autosaves of the loaded model and of the typed draft.
        await new Promise((resolve) => setTimeout(resolve, 3500));
        assert.deepEqual(status(), []);
      } finally {
        await closeWindow(app);
      }
      assert.deepEqual(status(), []);

      app = await start(home);
      try {
        await app.waitFor(async () => (await urlShown(app))?.endsWith("/x") === true, {
          what: "the unsaved edit after a restart",
        });
        assert.deepEqual(status(), []);
        await press(app, "Save document");
        // The saved request's file, and the file of the folder it is saved in.
        await app.waitFor(() => status().length === 2, { what: "the saved request on disk", interval: 300 });
        assert.deepEqual(status(), [" M documents/api/search.yaml", "?? documents/api/.yorl-folder.yaml"]);
        assert.match(readFileSync(search, "utf8"), /\/x/);
      } finally {
        await closeWindow(app);
      }
      assert.deepEqual(status(), [" M documents/api/search.yaml", "?? documents/api/.yorl-folder.yaml"]);
    } finally {
      home.remove();
    }
  });

  it("keeping my edits over a teammate's pulled commit writes only the fields edited here, naming the ones both changed", async () => {
    const home = makeHome();
    try {
      const folder = await registered(home, "shared", ["documents/one.yaml", "documents/two.yaml"]);
      // As Yorl itself writes them, so that a save of one field rewrites nothing else.
      for (const [i, file] of ["one.yaml", "two.yaml"].entries())
        writeFileSync(
          path.join(folder, "documents", file),
          `yorl: 1\nid: placeholder-${i}\nname: Placeholder ${i}\nurl: https://placeholder.test/\nmethod: GET\nauth:\n  type: none\nkind: http\n`,
        );
      const git = (cwd, ...args) => execFileSync("git", ["-C", cwd, ...args], { encoding: "utf8" });
      const as = ["-c", "user.name=Team", "-c", "user.email=team@example.test"];
      git(folder, "init", "-q");
      git(folder, "add", "-A");
      git(folder, ...as, "commit", "-qm", "The team's project");
      const teammate = path.join(home.base, "teammate");
      execFileSync("git", ["clone", "-q", folder, teammate]);

      // URLs typed into both requests here and not saved: the close keeps them as drafts.
      let app = await start(home);
      try {
        for (const [name, url] of [
          ["Placeholder 0", "https://mine.test/one"],
          ["Placeholder 1", "https://mine.test/two"],
        ]) {
          await openDocument(app, name);
          await app.waitFor(() => urlShown(app), { what: `the editor of ${name}` });
          await fillField(app, "Request URL", url);
        }
      } finally {
        await closeWindow(app);
      }

      // The teammate changes the first request's URL and adds a header, and the second's method.
      const edit = (file, change) => {
        const at = path.join(teammate, "documents", file);
        writeFileSync(at, change(readFileSync(at, "utf8")));
      };
      edit("one.yaml", (t) =>
        t
          .replace("https://placeholder.test/", "https://team.test/one")
          .replace("auth:", 'headers:\n  - name: X-Team\n    value: "1"\nauth:'),
      );
      edit("two.yaml", (t) => t.replace("method: GET", "method: POST"));
      git(teammate, ...as, "commit", "-qam", "The teammate's change");
      git(folder, ...as, "pull", "-q", "--ff-only", teammate, "HEAD");
      const pulled = git(folder, "rev-parse", "HEAD").trim();

      app = await start(home);
      try {
        const notice = () => app.execute(`return document.querySelector("[data-file-change]")?.textContent ?? null;`);
        for (const [name, file, url, replaced] of [
          ["Placeholder 0", "one.yaml", "https://mine.test/one", true],
          ["Placeholder 1", "two.yaml", "https://mine.test/two", false],
        ]) {
          await openDocument(app, name);
          await app.waitFor(async () => (await notice()) !== null, { what: `the notice of ${name}` });
          const said = await notice();
          assert.match(said, new RegExp(`“documents/${file.replace(".", "\\.")}”`));
          // Before the choice: where both changed a field, the notice names it.
          if (replaced)
            assert.match(said, /Both changed the URL: keeping your edits replaces the file’s change there\./);
          else assert.doesNotMatch(said, /Both changed/);
          await press(app, "Keep my edits");
          await app.waitFor(async () => (await notice()) === null, { what: `${name}'s notice settled` });
          assert.equal(await urlShown(app), url);
          await press(app, "Save document");
          await app.waitFor(() => readFileSync(path.join(folder, "documents", file), "utf8").includes(url), {
            what: `${name} saved`,
            interval: 300,
          });
        }
      } finally {
        await closeWindow(app);
      }

      // Against the teammate's commit, only the URLs typed here changed: the header and the
      // method the teammate gave stay.
      assert.equal(git(folder, "rev-parse", "HEAD").trim(), pulled);
      const changed = git(folder, "diff", "--unified=0", "--", "documents")
        .split("\n")
        .filter((line) => /^[-+](?![-+])/.test(line));
      assert.deepEqual(changed.sort(), [
        "+url: https://mine.test/one",
        "+url: https://mine.test/two",
        "-url: https://placeholder.test/",
        "-url: https://team.test/one",
      ]);
      assert.match(readFileSync(path.join(folder, "documents", "one.yaml"), "utf8"), /name: X-Team/);
      assert.match(readFileSync(path.join(folder, "documents", "two.yaml"), "utf8"), /method: POST/);
    } finally {
      home.remove();
    }
  });

  it("a file changed while its request had unsaved edits opens every document, offers both choices, and Delete asks first", async () => {
    const home = makeHome();
    try {
      const gone = await registered(home, "gone", ["documents/kept.yaml"]);
      const folder = await registered(home, "team", ["documents/one.yaml", "documents/two.yaml"]);
      // Unsaved edits in both requests, kept on this machine by the close.
      let app = await start(home);
      try {
        for (const [name, url] of [
          ["Placeholder 0", "https://mine.test/zero"],
          ["Placeholder 1", "https://mine.test/one"],
        ]) {
          await openDocument(app, name);
          await app.waitFor(() => urlShown(app), { what: `the editor of ${name}` });
          await fillField(app, "Request URL", url);
        }
      } finally {
        await closeWindow(app);
      }
      // Meanwhile a pull changes both files, and the other workspace loses its manifest.
      for (const file of ["one", "two"]) {
        const at = path.join(folder, "documents", `${file}.yaml`);
        writeFileSync(at, readFileSync(at, "utf8").replace("https://placeholder.test/", `https://pulled.test/${file}`));
      }
      rmSync(path.join(gone, "yorl.yaml"));

      app = await start(home);
      try {
        await app.waitFor(
          async () => (await shownWorkspaces(app)).find((w) => w.active && w.id === "team")?.documents?.length === 2,
          { what: "every document of the workspace" },
        );
        assert.doesNotMatch(await pageText(app), /changed on disk while it has local edits/);
        const notice = () => app.execute(`return document.querySelector("[data-file-change]")?.textContent ?? null;`);

        // Taking the file's version drops the edits.
        await openDocument(app, "Placeholder 0");
        await app.waitFor(async () => (await urlShown(app)) === "https://mine.test/zero", { what: "the edits kept" });
        assert.match(await notice(), /“documents\/one\.yaml” changed on disk while this document had unsaved edits/);
        await press(app, "Take the file's version");
        await app.waitFor(async () => (await urlShown(app)) === "https://pulled.test/one", {
          what: "the file's version",
        });
        assert.equal(await notice(), null);

        // Keeping the edits leaves them unsaved until the user saves them over the file.
        await openDocument(app, "Placeholder 1");
        await app.waitFor(async () => (await notice()) !== null, { what: "the second document's notice" });
        assert.match(await notice(), /“documents\/two\.yaml”/);
        await press(app, "Keep my edits");
        await app.waitFor(async () => (await notice()) === null, { what: "the notice settled" });
        assert.equal(await urlShown(app), "https://mine.test/one");
        assert.match(readFileSync(path.join(folder, "documents", "two.yaml"), "utf8"), /https:\/\/pulled\.test\/two/);
        await press(app, "Save document");
        await app.waitFor(
          () => readFileSync(path.join(folder, "documents", "two.yaml"), "utf8").includes("https://mine.test/one"),
          { what: "the kept edits saved", interval: 300 },
        );
        assert.match(readFileSync(path.join(folder, "documents", "one.yaml"), "utf8"), /https:\/\/pulled\.test\/one/);

        // The workspace that cannot open is deleted only once asked, and the question names its folder.
        const entry = (action) =>
          app.execute(
            `const entry = document.querySelector("[data-unavailable-workspace=gone]");
             if (!entry) return null;
             const button = [...entry.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]);
             button?.click();
             return entry.textContent;`,
            [action],
          );
        await app.waitFor(async () => (await entry("Delete")) !== null, { what: "the workspace that cannot open" });
        const asked = await app.waitFor(
          async () => {
            const text = await entry("");
            return text?.includes("Delete permanently") ? text : null;
          },
          { what: "the question before the delete" },
        );
        assert.ok(asked.includes(`Its folder ${gone} and everything in it, files Yorl did not write too`), asked);
        assert.ok(existsSync(gone), "nothing is deleted before the answer");
        await entry("Delete permanently");
        await app.waitFor(() => !existsSync(gone), { what: "the deleted folder", interval: 300 });
        assert.ok(existsSync(folder));
      } finally {
        await closeWindow(app);
      }
    } finally {
      home.remove();
    }
  });
});
