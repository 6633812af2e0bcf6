import assert from "node:assert/strict";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeHome } from "../lib/webdriver.mjs";
import { startOAuthProvider } from "../lib/oauth-provider.mjs";
import { startTargetService } from "../lib/target-service.mjs";
import {
  chooseEnvironment,
  chooseTab,
  documentAction,
  fillField,
  openDocument,
  openProjectWorkspace,
  press,
  pressWhenShown,
  requestFile,
  sendDocument,
  shownOutcome,
  shownTabs,
  startWorkbench,
} from "./workbench-driver.mjs";

/** The path of the project file of the request `id`. */
function fileOf(home, workspace, id) {
  const folder = path.join(home.data, "app.yorl.desktop", "projects", workspace);
  const file = readdirSync(folder, { withFileTypes: true, recursive: true }).find(
    (entry) => entry.isFile() && entry.name === `${id}.yaml`,
  );
  assert.ok(file, `no file of ${id} in ${folder}`);
  return path.join(file.parentPath ?? file.path, file.name);
}

const origin = (url) => new URL(url).origin;

describe("a request's own bearer token, its URL moved by a file edited while the app was closed", () => {
  let home;
  let app;
  let saved;
  let moved;

  before(async () => {
    [saved, moved] = await Promise.all([startTargetService(), startTargetService()]);
    home = makeHome();
    app = await startWorkbench(home);
  });

  after(async () => {
    await app?.close();
    await Promise.all([saved?.close(), moved?.close()]);
    home?.remove();
  });

  it("sends nothing to the new origin, nor does a copy; the sentence names both, and confirming sends", async () => {
    const token = "own-bearer-t0ken";
    await openProjectWorkspace(app, "creds", "Creds", [
      requestFile("orders", { name: "Orders", url: saved.url, auth: { type: "none" } }),
    ]);
    // The user enters the bearer token and saves: it is bound to where the request goes.
    await openDocument(app, "Orders");
    await chooseTab(app, "Request options", "Auth");
    await chooseTab(app, "Authentication type", "Bearer Token");
    await fillField(app, "Bearer token", token);
    await pressWhenShown(app, "Save document");
    const file = fileOf(home, "creds", "orders");
    await app.waitFor(() => /kind: secret/.test(readFileSync(file, "utf8")), {
      what: "the request's file with its reference",
      timeout: 30000,
    });
    assert.ok(!readFileSync(file, "utf8").includes(token), "the token is not in the file");

    // Someone else's commit, pulled while the app was closed, moves only the URL.
    await app.close();
    writeFileSync(file, readFileSync(file, "utf8").replaceAll(saved.url, moved.url));
    app = await startWorkbench(home);

    const refused = await sendDocument(app, "Orders");
    assert.match(refused.error ?? "", /Nothing was sent/, JSON.stringify(refused));
    assert.ok(refused.error.includes(`saved for “${origin(saved.url)}”`), refused.error);
    assert.ok(refused.error.includes(`it would now go to “${origin(moved.url)}”`), refused.error);
    assert.ok(!refused.error.includes(token));

    // A copy has no more right than its original.
    await documentAction(app, "Orders", "Duplicate");
    await app.waitFor(async () => (await shownTabs(app)).titles.includes("Orders copy"), { what: "the copy" });
    await press(app, "Send");
    const copied = await app.waitFor(() => shownOutcome(app), { what: "the outcome of the copy", timeout: 30000 });
    assert.ok(copied.error?.includes(`it would now go to “${origin(moved.url)}”`), JSON.stringify(copied));
    assert.deepEqual([saved.authorizations, moved.authorizations], [[], []]);

    // The one action the sentence offers confirms the new origin and sends.
    await openDocument(app, "Orders");
    await app.waitFor(async () => (await shownOutcome(app))?.error !== undefined, { what: "the refusal shown" });
    await press(app, "Confirm destination");
    await app.waitFor(() => moved.authorizations.length === 1, { what: "the confirmed send", timeout: 30000 });
    assert.deepEqual(moved.authorizations, [`Bearer ${token}`]);
    assert.deepEqual(saved.authorizations, []);
  });
});

const environmentFile = (id, name, idp) => ({
  path: `environments/${id}.yaml`,
  content: `${JSON.stringify({
    yorl: 1,
    id,
    name,
    kind: "environment",
    variables: [{ id: `${id}-idp`, name: "idp", kind: "static", enabled: true, sensitive: false, value: idp }],
  })}\n`,
  expectedRevision: null,
});

describe("a client secret entered and saved under one environment, its token URL filled in by another", () => {
  let home;
  let app;
  let prod;
  let staging;
  let target;

  before(async () => {
    [prod, staging, target] = await Promise.all([startOAuthProvider(), startOAuthProvider(), startTargetService()]);
    home = makeHome();
    app = await startWorkbench(home);
  });

  after(async () => {
    await app?.close();
    await Promise.all([prod?.close(), staging?.close(), target?.close()]);
    home?.remove();
  });

  it("goes to neither provider's token URL it was not saved for; the sentence names both, and confirming sends", async () => {
    await openProjectWorkspace(
      app,
      "idp",
      "Idp",
      [requestFile("orders", { name: "Orders", url: target.url, auth: { type: "none" } })],
      [environmentFile("env-prod", "Prod", prod.origin), environmentFile("env-staging", "Staging", staging.origin)],
    );
    await chooseEnvironment(app, "env-prod");
    await openDocument(app, "Orders");
    await chooseTab(app, "Request options", "Auth");
    await chooseTab(app, "Authentication type", "OAuth 2.0");
    await fillField(app, "Token URL", "{{idp}}/token");
    await fillField(app, "Client ID", prod.clientId);
    await fillField(app, "Client Secret", "provider-secret");
    // Saved under Prod, not sent: the secret is bound to Prod's token URL as resolved now.
    await pressWhenShown(app, "Save document");
    const file = fileOf(home, "idp", "orders");
    await app.waitFor(() => /kind: secret/.test(readFileSync(file, "utf8")), {
      what: "the request's file with its reference",
      timeout: 30000,
    });

    await chooseEnvironment(app, "env-staging");
    await openDocument(app, "Orders");
    await press(app, "Send");
    const refused = await app.waitFor(() => shownOutcome(app), { what: "the outcome under Staging", timeout: 30000 });
    assert.match(refused.error ?? "", /Nothing was sent/, JSON.stringify(refused));
    assert.ok(refused.error.includes(`saved for “${prod.tokenUrl}”`), refused.error);
    assert.ok(refused.error.includes(`it would now go to “${staging.tokenUrl}”`), refused.error);
    assert.deepEqual([prod.tokenRequests, staging.tokenRequests, target.authorizations], [[], [], []]);

    await press(app, "Confirm destination");
    await app.waitFor(() => target.authorizations.length === 1, { what: "the confirmed send", timeout: 30000 });
    assert.equal(staging.tokenRequests.length, 1);
    assert.deepEqual(prod.tokenRequests, []);
  });
});
