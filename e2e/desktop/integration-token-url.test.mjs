import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeJaeger } from "../lib/fake-jaeger.mjs";
import { startOAuthProvider } from "../lib/oauth-provider.mjs";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import { startTargetService } from "../lib/target-service.mjs";
import {
  chooseEnvironment,
  chooseTab,
  fillField,
  openDocument,
  openProjectWorkspace,
  press,
  pressWhenShown,
  requestFile,
  shownOutcome,
  waitForWorkbench,
} from "./workbench-driver.mjs";

const WORKSPACE = "traced-ws";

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

describe("an integration's own client secret and a token URL an environment file fills in", () => {
  let home;
  let app;
  let staging;
  let prod;
  let jaeger;
  let target;

  before(async () => {
    [staging, prod, jaeger] = await Promise.all([
      startOAuthProvider(),
      startOAuthProvider(),
      startFakeJaeger({ spans: 3 }),
    ]);
    target = await startTargetService({ jaegers: [jaeger] });
    home = makeHome();
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
  });

  after(async () => {
    await app?.close();
    await Promise.all([staging?.close(), prod?.close(), jaeger?.close(), target?.close()]);
    home?.remove();
  });

  const openIntegrations = async () => {
    await press(app, "Select workspace");
    await pressWhenShown(app, "Workspace settings");
    await app.waitFor(
      () => app.execute(`return document.querySelector("[role=tablist][aria-label='Workspace settings']") !== null;`),
      { what: "the workspace settings" },
    );
    await chooseTab(app, "Workspace settings", "Integrations");
  };

  const traceShown = () =>
    app.execute(
      `const panel = document.querySelector("section[aria-label='Trace lookup']");
       if (!panel) return null;
       const total = [...panel.querySelectorAll("[aria-label='Trace statistics'] > div")]
         .map((figure) => [...figure.querySelectorAll("span")].map((s) => s.textContent))
         .find(([label]) => label === "Total Spans")?.[1] ?? null;
       return { loading: panel.querySelector("[role=status]") !== null, alert: panel.querySelector("[role=alert]")?.textContent ?? null, total };`,
    );

  /** Sends the traced request and answers what its Trace tab ends with: the trace's span count or its alert. */
  async function sendAndLookUp() {
    await openDocument(app, "Traced");
    await app.waitFor(() => app.execute(`return document.querySelector("input[aria-label='Request URL']") !== null;`), {
      what: "the request's editor",
    });
    const sent = target.received();
    await press(app, "Send");
    await app.waitFor(async () => target.received() > sent && (await shownOutcome(app))?.status === 200, {
      what: "the response",
      timeout: 30000,
    });
    return app.waitFor(
      async () => {
        await chooseTab(app, "Response details", "Trace");
        const shown = await traceShown();
        if (shown?.alert) return { alert: shown.alert };
        return shown?.total ? { total: shown.total } : null;
      },
      { what: "the trace lookup's outcome", timeout: 30000 },
    );
  }

  /** Opens the integration's settings (adding it first when `add`) and saves them as they stand. */
  async function saveIntegration({ add = false } = {}) {
    await openIntegrations();
    if (add) {
      await pressWhenShown(app, "Add integration");
      await app.execute(
        `[...document.querySelectorAll("dialog[open] button")].find((b) => b.textContent.trim().startsWith("Jaeger")).click();
         return true;`,
      );
    } else await pressWhenShown(app, "Edit Traces");
    await app.waitFor(
      () =>
        app.execute(
          `return document.querySelector("dialog[open] input[aria-label='Integration endpoint URL']") !== null;`,
        ),
      { what: "the Jaeger settings form" },
    );
    if (add) {
      await fillField(app, "Integration name", "Traces");
      await fillField(app, "Integration endpoint URL", jaeger.url);
      await chooseTab(app, "Authentication type", "OAuth 2.0");
      await fillField(app, "Token URL", "{{idp}}/token");
      await fillField(app, "Client ID", staging.clientId);
      await fillField(app, "Client Secret", staging.clientSecret);
    }
    await pressWhenShown(app, "Save integration");
    await app.waitFor(() => app.execute(`return document.querySelector("dialog[open]") === null;`), {
      what: "the settings closed",
    });
  }

  it("the environment file edited while the app was closed: nothing to the new host, both named, sent once saved there", async () => {
    await openProjectWorkspace(
      app,
      WORKSPACE,
      "Traced",
      [requestFile("traced", { name: "Traced", url: target.url })],
      [environmentFile("env-staging", "Staging", staging.origin)],
    );
    await chooseEnvironment(app, "env-staging");
    await saveIntegration({ add: true });

    // Tracing on for the request, saved, and a first lookup through the staging provider.
    await openDocument(app, "Traced");
    await chooseTab(app, "Request options", "Settings");
    await app.waitFor(
      () =>
        app.execute(
          `const toggle = document.querySelector("[role=switch][aria-label='Enable tracing for this request']");
           if (!toggle || toggle.disabled) return false;
           if (toggle.getAttribute("aria-checked") !== "true") toggle.click();
           return toggle.getAttribute("aria-checked") === "true";`,
        ),
      { what: "tracing switched on for the request" },
    );
    await press(app, "Save document");
    assert.deepEqual(await sendAndLookUp(), { total: "3" });
    assert.deepEqual(
      staging.tokenRequests.map((r) => [r.grant, r.form.client_secret]),
      [["client_credentials", staging.clientSecret]],
    );

    // Someone else's commit, pulled while the app was closed, points the environment's idp elsewhere.
    await app.close();
    const file = path.join(home.data, "app.yorl.desktop", "projects", WORKSPACE, "environments", "env-staging.yaml");
    const text = readFileSync(file, "utf8");
    assert.ok(text.includes(staging.origin), text);
    writeFileSync(file, text.replaceAll(staging.origin, prod.origin));
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);

    const client = `(client “${staging.clientId}”)`;
    const refused = await sendAndLookUp();
    assert.equal(
      refused.alert,
      `The client secret of “Traces” was saved for “${staging.tokenUrl}” ${client}; it would now go to “${prod.tokenUrl}” ${client}. Nothing was sent. Save the integration again to use it with “${prod.tokenUrl}” ${client}.`,
    );
    assert.deepEqual(prod.tokenRequests, []);
    assert.equal(staging.tokenRequests.length, 1);

    // Saving the integration under this environment confirms the new host, and the lookup goes out.
    await saveIntegration();
    assert.deepEqual(await sendAndLookUp(), { total: "3" });
    assert.deepEqual(
      prod.tokenRequests.map((r) => [r.grant, r.form.client_secret]),
      [["client_credentials", staging.clientSecret]],
    );
  });
});
