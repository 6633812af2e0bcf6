import assert from "node:assert/strict";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeJaeger } from "../lib/fake-jaeger.mjs";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import { startTargetService } from "../lib/target-service.mjs";
import { chooseTab, fillField, press, pressWhenShown, shownOutcome, waitForWorkbench } from "./workbench-driver.mjs";

const TOKEN = "team-token";

describe("an integration's token and the endpoint it was saved for", () => {
  let home;
  let app;
  let saved;
  let moved;
  let target;

  before(async () => {
    saved = await startFakeJaeger({ spans: 3 });
    moved = await startFakeJaeger({ spans: 3 });
    target = await startTargetService({ jaegers: [saved, moved] });
    home = makeHome();
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
  });

  after(async () => {
    await app?.close();
    await target?.close();
    await saved?.close();
    await moved?.close();
    home?.remove();
  });

  const lookups = (jaeger) => jaeger.requests.filter((request) => request.path.startsWith("/api/v3/traces/"));

  async function openIntegrations() {
    await press(app, "Select workspace");
    await pressWhenShown(app, "Workspace settings");
    await app.waitFor(
      () => app.execute(`return document.querySelector("[role=tablist][aria-label='Workspace settings']") !== null;`),
      { what: "the workspace settings" },
    );
    await chooseTab(app, "Workspace settings", "Integrations");
  }

  /** The one integration row of the list: its summary line, its badge and its switch's accessible name. */
  const shownRow = () =>
    app.execute(
      `const row = document.querySelector("#workspace-settings-panel li");
       if (!row) return null;
       const lines = [...row.querySelectorAll("span.truncate")].map((s) => s.textContent);
       const badge = [...row.querySelectorAll("span")].find((s) => s.querySelector("svg") && !s.closest("button"));
       return { lines, badge: badge?.textContent ?? null };`,
    );

  async function switchName() {
    const element = await app.command("POST", "/element", {
      using: "css selector",
      value: "#workspace-settings-panel li [role=checkbox]",
    });
    return app.command("GET", `/element/${Object.values(element)[0]}/computedlabel`);
  }

  async function showRequestTab(id) {
    await app.execute(`document.getElementById("document-tab-" + arguments[0]).click(); return true;`, [id]);
    await app.waitFor(() => app.execute(`return document.querySelector("input[aria-label='Request URL']") !== null;`), {
      what: "the request's editor",
    });
  }

  /** Sends the open request and opens the Trace tab of its response. */
  async function sendAndOpenTrace() {
    const sent = target.received();
    await press(app, "Send");
    await app.waitFor(async () => target.received() > sent && (await shownOutcome(app))?.status === 200, {
      what: "the response",
      timeout: 30000,
    });
    await app.waitFor(
      async () => {
        await chooseTab(app, "Response details", "Trace");
        return app.execute(`return document.querySelector("section[aria-label='Trace lookup']") !== null;`);
      },
      { what: "the Trace tab" },
    );
  }

  const traceShown = () =>
    app.execute(
      `const panel = document.querySelector("section[aria-label='Trace lookup']");
       if (!panel) return null;
       const total = [...panel.querySelectorAll("[aria-label='Trace statistics'] > div")]
         .map((figure) => [...figure.querySelectorAll("span")].map((s) => s.textContent))
         .find(([label]) => label === "Total Spans")?.[1] ?? null;
       return {
         loading: panel.querySelector("[role=status]") !== null,
         alert: panel.querySelector("[role=alert]")?.textContent ?? null,
         total,
       };`,
    );

  it("sends nothing to an endpoint changed on disk, says so, and works again once saved for it", async () => {
    // The integration, saved with a bearer token for the first query service.
    await openIntegrations();
    await pressWhenShown(app, "Add integration");
    await app.execute(
      `const button = [...document.querySelectorAll("dialog[open] button")].find((b) => b.textContent.trim().startsWith("Jaeger"));
       button.click();
       return true;`,
    );
    await app.waitFor(
      () =>
        app.execute(
          `return document.querySelector("dialog[open] input[aria-label='Integration endpoint URL']") !== null;`,
        ),
      { what: "the Jaeger settings form" },
    );
    await fillField(app, "Integration name", "Team traces");
    await fillField(app, "Integration endpoint URL", saved.url);
    await chooseTab(app, "Authentication type", "Bearer");
    await app.waitFor(
      () => app.execute(`return document.querySelector("dialog[open] input[aria-label='Bearer token']") !== null;`),
      { what: "the bearer token field" },
    );
    await fillField(app, "Bearer token", TOKEN);
    await pressWhenShown(app, "Save integration");

    // The list shows what the native side can do with it once its file is written, without
    // leaving the section, and its switch is named after it.
    const row = await app.waitFor(
      async () => {
        const shown = await shownRow();
        return shown?.badge === "traces" ? shown : null;
      },
      { what: "the saved integration listed as serving traces" },
    );
    assert.deepEqual(row.lines, ["Team traces", `Jaeger · ${saved.url}`]);
    assert.equal(await switchName(), "Enable Team traces");

    // A traced request: the lookup goes to the saved endpoint with the token.
    await press(app, "New HTTP request");
    await app.waitFor(
      () => app.execute(`return document.querySelector("input[aria-label='Request URL']")?.value === "";`),
      { what: "the new request's composer" },
    );
    const requestTab = await app.execute(
      `return document.querySelector("[role=tablist][aria-label='Open documents'] [role=tab][aria-selected=true]").id.replace(/^document-tab-/, "");`,
    );
    await fillField(app, "Request URL", target.url);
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
    await sendAndOpenTrace();
    await app.waitFor(
      async () => {
        const shown = await traceShown();
        if (shown?.alert) throw new Error(`the lookup failed: ${shown.alert}`);
        return shown?.total === "3";
      },
      { what: "the trace from the saved endpoint", timeout: 30000 },
    );
    assert.equal(lookups(saved).length, 1);
    assert.equal(lookups(saved)[0].headers.authorization, `Bearer ${TOKEN}`);

    // Someone else's commit points the shared file at another back end.
    const folder = path.join(home.data, "app.yorl.desktop", "projects", "personal", "integrations");
    const [file] = readdirSync(folder).filter((name) => name.endsWith(".yaml"));
    assert.ok(file, "the integration's file");
    const text = readFileSync(path.join(folder, file), "utf8");
    assert.ok(text.includes(saved.url), text);
    writeFileSync(path.join(folder, file), text.replace(saved.url, moved.url));
    await openIntegrations();
    await app.waitFor(async () => (await shownRow())?.lines[1] === `Jaeger · ${moved.url}`, {
      what: "the changed endpoint in the workspace",
    });

    // The next execution's lookup starts on its own, sends nothing and tells why.
    await showRequestTab(requestTab);
    await sendAndOpenTrace();
    const sentence = `The credentials of “Team traces” were saved for “${saved.url}”; they would now go to “${moved.url}”. Nothing was sent. Save the integration again to use them with “${moved.url}”.`;
    const refused = await app.waitFor(
      async () => {
        const shown = await traceShown();
        return shown?.alert ? shown : null;
      },
      { what: "the refused lookup", timeout: 30000 },
    );
    assert.equal(refused.alert, sentence);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.deepEqual(moved.requests, []);
    assert.equal(lookups(saved).length, 1);

    // Saving the integration again confirms the new endpoint for its credentials.
    await openIntegrations();
    await pressWhenShown(app, "Edit Team traces");
    await app.waitFor(
      () =>
        app.execute(
          `return document.querySelector("dialog[open] input[aria-label='Integration endpoint URL']")?.value === arguments[0];`,
          [moved.url],
        ),
      { what: "the form with the changed endpoint" },
    );
    await pressWhenShown(app, "Save integration");
    await app.waitFor(() => app.execute(`return document.querySelector("dialog[open]") === null;`), {
      what: "the dialog closed",
    });

    await showRequestTab(requestTab);
    await chooseTab(app, "Response details", "Trace");
    await app.waitFor(
      async () => {
        const shown = await traceShown();
        if (shown?.total === "3") return true;
        if (shown && !shown.loading) await press(app, "Load trace").catch(() => undefined);
        return false;
      },
      { what: "the trace from the endpoint saved again", timeout: 30000 },
    );
    assert.equal(lookups(moved).length, 1);
    assert.equal(lookups(moved)[0].headers.authorization, `Bearer ${TOKEN}`);
    assert.equal(lookups(saved).length, 1);

    // The endpoint saved first stays confirmed beside the second: the file pointed back at it
    // sends the token there with no new save.
    writeFileSync(path.join(folder, file), readFileSync(path.join(folder, file), "utf8").replace(moved.url, saved.url));
    await openIntegrations();
    await app.waitFor(async () => (await shownRow())?.lines[1] === `Jaeger · ${saved.url}`, {
      what: "the first endpoint in the workspace again",
    });
    await showRequestTab(requestTab);
    await sendAndOpenTrace();
    await app.waitFor(
      async () => {
        const shown = await traceShown();
        if (shown?.alert) throw new Error(`the lookup failed: ${shown.alert}`);
        return shown?.total === "3";
      },
      { what: "the trace from the first endpoint again", timeout: 30000 },
    );
    assert.equal(lookups(saved).length, 2);
    assert.equal(lookups(saved)[1].headers.authorization, `Bearer ${TOKEN}`);
    assert.equal(lookups(moved).length, 1);
  });
});
