import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeHome } from "../lib/webdriver.mjs";
import { startTargetService } from "../lib/target-service.mjs";
import {
  chooseTab,
  fillField,
  openDocument,
  openProjectWorkspace,
  pressWhenShown,
  requestFile,
  sendDocument,
  startWorkbench,
} from "./workbench-driver.mjs";

/** The text of the project file of the request `id`. */
function fileOf(home, workspace, id) {
  const folder = path.join(home.data, "app.yorl.desktop", "projects", workspace);
  const file = readdirSync(folder, { withFileTypes: true, recursive: true }).find(
    (entry) => entry.isFile() && entry.name === `${id}.yaml`,
  );
  assert.ok(file, `no file of ${id} in ${folder}`);
  return readFileSync(path.join(file.parentPath ?? file.path, file.name), "utf8");
}

const basic = (value) => `Basic ${Buffer.from(`u:${value}`).toString("base64")}`;

describe("a secret entered over the plain text its file held", () => {
  let home;
  let app;
  let target;

  before(async () => {
    target = await startTargetService();
    home = makeHome();
    app = await startWorkbench(home);
  });

  after(async () => {
    await app?.close();
    await target?.close();
    home?.remove();
  });

  it("is stored when saved, the file gets its reference, and the next start shows and sends it", async () => {
    // Two requests whose files hold their Basic password as plain text: one empty, one an old secret.
    const cases = [
      { id: "empty-password", name: "Empty", plain: "", entered: "new-s3cret-one" },
      { id: "old-password", name: "Old", plain: "old-secret", entered: "new-s3cret-two" },
    ];
    await openProjectWorkspace(
      app,
      "plain",
      "Plain",
      cases.map((c) =>
        requestFile(c.id, {
          name: c.name,
          url: target.url,
          auth: { type: "basic", username: "u", password: { kind: "plain", value: c.plain } },
        }),
      ),
    );
    for (const c of cases) {
      await openDocument(app, c.name);
      await chooseTab(app, "Request options", "Auth");
      await app.waitFor(
        () =>
          app.execute(`return document.querySelector("input[aria-label='Password']")?.value === arguments[0];`, [
            c.plain,
          ]),
        { what: `the plain password of ${c.name}` },
      );
      await fillField(app, "Password", c.entered);
      await pressWhenShown(app, "Save document");
      await app.waitFor(() => /kind: secret/.test(fileOf(home, "plain", c.id)), {
        what: `the file of ${c.name} written with a reference`,
        timeout: 30000,
      });
      const text = fileOf(home, "plain", c.id);
      assert.ok(!text.includes(c.entered), `the entered secret is not in the file: ${text}`);
      if (c.plain !== "") assert.ok(!text.includes(c.plain), `the old plain text is gone: ${text}`);
    }

    await app.close();
    app = await startWorkbench(home);
    for (const c of cases) {
      await openDocument(app, c.name);
      await chooseTab(app, "Request options", "Auth");
      await app.waitFor(
        () =>
          app.execute(`return document.querySelector("input[aria-label='Password']")?.value === arguments[0];`, [
            c.entered,
          ]),
        { what: `the entered password of ${c.name} after the start` },
      );
      const before = target.authorizations.length;
      const outcome = await sendDocument(app, c.name);
      assert.equal(outcome.status, 200, JSON.stringify(outcome));
      assert.deepEqual(target.authorizations.slice(before), [basic(c.entered)]);
    }
  });
});
