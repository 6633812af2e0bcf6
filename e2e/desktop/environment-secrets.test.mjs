import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import { chooseEnvironment, press, shownEnvironment, shownWorkspaces, waitForWorkbench } from "./workbench-driver.mjs";

const WORKSPACE = "env-secrets-ws";
const REFERENCE = `yorl/${WORKSPACE}/environments/env-prod/var-pass`;

/** An environment as its project file holds it (JSON is YAML too). */
function environmentFile(id, name, variables) {
  return {
    path: `environments/${name.toLowerCase()}-${id}.yaml`,
    content: `${JSON.stringify({ yorl: 1, id, name, kind: "environment", variables })}\n`,
    expectedRevision: null,
  };
}

describe("secrets of an environment that is not the active one, in the variables tab", () => {
  let home;
  let app;
  const secret = `prod-secret-${randomUUID()}`;

  before(async () => {
    home = makeHome();
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
    const files = [
      {
        path: "yorl.yaml",
        content: `yorl: 1\nworkspace:\n  id: ${WORKSPACE}\n  name: Secrets\n`,
        expectedRevision: null,
      },
      environmentFile("env-dev", "Dev", [
        { id: "var-host", name: "host", kind: "static", enabled: true, sensitive: false, value: "dev.test" },
      ]),
      environmentFile("env-prod", "Prod", [
        { id: "var-pass", name: "password", kind: "static", enabled: true, sensitive: true, secretRef: REFERENCE },
      ]),
    ];
    const committed = await app.invokeFromPage("commit_project", { id: WORKSPACE, files, local: [] });
    assert.equal(committed.ok, true, JSON.stringify(committed));
    assert.equal((await app.invokeFromPage("secure_set", { reference: REFERENCE, value: secret })).ok, true);
    assert.equal((await app.invokeFromPage("set_local_active_workspace", { id: WORKSPACE })).ok, true);
    await app.execute("location.reload();");
    await app.waitFor(async () => (await shownWorkspaces(app)).find((w) => w.active)?.id === WORKSPACE, {
      what: "the workspace",
      timeout: 30000,
    });
    await chooseEnvironment(app, "env-dev");
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  const listValue = (name) =>
    app.execute(
      `return [...document.querySelectorAll("[aria-label='Variable list'] input")].find((i) => i.getAttribute("aria-label") === arguments[0])?.value ?? null;`,
      [`Value of ${name}`],
    );
  const stored = async () => (await app.invokeFromPage("secure_get", { reference: REFERENCE })).body;

  /** Selects the variable's row, lets `edit` change its definition, and saves it. */
  async function editDefinition(edit) {
    await app.execute(`document.querySelector("[data-variable-id='var-pass']").click(); return true;`);
    await app.waitFor(
      () =>
        app.execute(
          `return document.querySelector("section[aria-label='Variable definition'] #variable-name")?.value ?? null;`,
        ),
      { what: "the variable's definition" },
    );
    await edit();
    await app.waitFor(
      () =>
        app.execute(
          `const save = [...document.querySelectorAll("section[aria-label='Variable definition'] button")]
             .find((b) => b.textContent.startsWith("Save changes"));
           if (!save || save.disabled) return false;
           save.click();
           return true;`,
        ),
      { what: "Save changes enabled" },
    );
  }

  it("shows the secret unlocked, keeps it through a rename, and keeps it as plain text once Sensitive is off", async () => {
    assert.equal(await shownEnvironment(app), "Dev");
    await press(app, "Open variables");
    await app.waitFor(
      () =>
        app.execute(
          `const entry = [...document.querySelectorAll("nav[aria-label='Variable scopes'] button")].find((b) => b.textContent.trim() === "Prod");
           if (!entry) return false;
           entry.click();
           return true;`,
        ),
      { what: "the Prod scope" },
    );
    await app.waitFor(async () => (await listValue("password")) === secret, { what: "the secret read for the tab" });

    await editDefinition(() =>
      app.execute(
        `const input = document.querySelector("#variable-name");
         Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, "db_password");
         input.dispatchEvent(new Event("input", { bubbles: true }));
         return true;`,
      ),
    );
    await app.waitFor(async () => (await listValue("db_password")) === secret, { what: "the renamed secret" });
    assert.equal(await stored(), secret);
    // The active environment stayed as it was.
    assert.equal(await shownEnvironment(app), "Dev");

    await editDefinition(() =>
      app.execute(`document.querySelector("[aria-label='Sensitive & masked secret']").click(); return true;`),
    );
    // Plain now: the value is the project file's, as the user asked.
    const file = path.join(home.data, "app.yorl.desktop", "projects", WORKSPACE, "environments", "prod-env-prod.yaml");
    await app.waitFor(() => existsSync(file) && readFileSync(file, "utf8").includes(secret), {
      what: "the plain value in the environment's file",
      timeout: 30000,
    });
    assert.match(readFileSync(file, "utf8"), /db_password/);
    assert.equal(await listValue("db_password"), secret);
  });
});
