import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startGraphqlServer } from "../lib/graphql-server.mjs";
import { makeHome } from "../lib/webdriver.mjs";
import { chooseMenuItem, chooseTab, fillField, press, shownOutcome, startWorkbench } from "./workbench-driver.mjs";

const CONNECTION = 'section[aria-label="Schema connection"]';

/** The connection editor's status, type count, alert and footer as shown. */
function shownConnection(app) {
  return app.execute(
    `const view = document.querySelector(arguments[0]);
     if (!view) return null;
     return {
       status: view.querySelector("[role=status]")?.textContent ?? null,
       alert: view.querySelector("[role=alert]")?.textContent ?? null,
       footer: view.querySelector("footer")?.textContent ?? null,
       types: [...view.querySelectorAll("span")].map((s) => s.textContent).find((t) => /^\\d+ types$/.test(t)) ?? null,
     };`,
    [CONNECTION],
  );
}

/** Clicks the button inside `scope` whose text or accessible name is `name`, once it shows. */
async function clickIn(app, scope, name) {
  await app.waitFor(
    () =>
      app.execute(
        `const named = (b) => (b.getAttribute("aria-label") ?? b.textContent).trim() === arguments[1];
         const button = [...(document.querySelector(arguments[0])?.querySelectorAll("button") ?? [])].find(named);
         if (!button || button.disabled) return false;
         button.click();
         return true;`,
        [scope, name],
      ),
    { what: `the button "${name}" in ${scope}` },
  );
}

const shownText = (app, selector) =>
  app.execute(`return document.querySelector(arguments[0])?.textContent ?? "";`, [selector]);

describe("GraphQL schema connections in the desktop window", () => {
  let app;
  let server;

  before(async () => {
    server = await startGraphqlServer({ token: "team-token" });
    app = await startWorkbench(makeHome());
  });

  after(async () => {
    await app?.close();
    await server?.close();
  });

  it("introspects a new connection, browses it, sends a request made from a field, and keeps the schema on a 401", async () => {
    // A new user makes a schema connection from the sidebar's new-document menu.
    await app.execute(
      `document.querySelector("#workspace-sidebar button[aria-label='Create document']").click();
       return true;`,
    );
    await chooseMenuItem(app, "GraphQL schema", "New document type");
    await app.waitFor(async () => (await shownConnection(app))?.status === "Not fetched", {
      what: "the new schema connection",
    });

    // Its settings: the endpoint, the bearer token its requests inherit, and a header for introspection.
    await press(app, "Schema Connection settings");
    await app.waitFor(
      () => app.execute(`return document.querySelector("dialog[open] input[aria-label='Request endpoint']") !== null;`),
      { what: "the connection's settings" },
    );
    await fillField(app, "Connection name", "Directory");
    await fillField(app, "Request endpoint", `${server.origin}/graphql`);
    await chooseTab(app, "Schema Connection settings", "Authentication");
    await app.waitFor(
      () =>
        app.execute(
          `return document.querySelector("dialog[open] [role=tablist][aria-label='Authentication type']") !== null;`,
        ),
      { what: "the authentication editor" },
    );
    await chooseTab(app, "Authentication type", "Bearer");
    await app.waitFor(
      () => app.execute(`return document.querySelector("dialog[open] input[aria-label='Bearer token']") !== null;`),
      {
        what: "the bearer token field",
      },
    );
    await fillField(app, "Bearer token", "team-token");
    await chooseTab(app, "Schema Connection settings", "Introspection headers");
    await app.waitFor(
      () => app.execute(`return document.querySelector("dialog[open] input[aria-label='header name']") !== null;`),
      {
        what: "the introspection headers",
      },
    );
    await fillField(app, "header name", "X-Client");
    await app.waitFor(
      () => app.execute(`return document.querySelector("input[aria-label='Value for X-Client']") !== null;`),
      {
        what: "the header's value field",
      },
    );
    await fillField(app, "Value for X-Client", "yorl-e2e");
    await press(app, "Done");

    await press(app, "Reload");
    await app.waitFor(async () => (await shownConnection(app))?.status === "Loaded", {
      what: "the introspected schema",
      timeout: 30000,
    });
    const loaded = await shownConnection(app);
    assert.equal(loaded.alert, null);
    // User, Role, Query and the scalars ID, String and Boolean.
    assert.equal(loaded.types, "6 types");
    assert.equal(loaded.footer, `6 types indexedIntrospection: ${server.origin}/graphql`);
    const introspection = server.received.at(-1);
    assert.equal(introspection.operationName, "IntrospectionQuery");
    assert.equal(introspection.authorization, "Bearer team-token");
    assert.equal(introspection.client, "yorl-e2e");

    // Browsing: the type User in the registry shows its fields.
    await clickIn(app, `${CONNECTION} nav[aria-label="Type registry"] section[aria-label="Objects & Types"]`, "User");
    await app.waitFor(
      async () => {
        const details = await shownText(app, `${CONNECTION} section[aria-label="Type details"]`);
        return details.includes("User") && details.includes("friends") && details.includes("email");
      },
      { what: "the type User in the explorer" },
    );

    // A request made from the root field user, with its variable written in the dock, answers data.
    await clickIn(app, `${CONNECTION} nav[aria-label="Type registry"]`, "Create request for user");
    await app.waitFor(
      () => app.execute(`return document.querySelector("input[aria-label='GraphQL variable id']") !== null;`),
      { what: "the variables dock of the new request", timeout: 30000 },
    );
    await fillField(app, "GraphQL variable id", "1");
    await app.waitFor(
      () =>
        app.execute(
          `return [...document.querySelectorAll("button")].some((b) => (b.getAttribute("aria-label") ?? b.textContent).trim() === "Send" && !b.disabled);`,
        ),
      { what: "the Send button" },
    );
    const before = server.received.length;
    await press(app, "Send");
    const outcome = await app.waitFor(() => shownOutcome(app), { what: "the response", timeout: 30000 });
    assert.equal(outcome.status, 200, JSON.stringify({ outcome, received: server.received.slice(before) }));
    await app.waitFor(async () => (await shownText(app, 'section[aria-label="HTTP response"]')).includes("Ada"), {
      what: "the user's data in the response",
    });
    const sent = server.received.slice(before).find((r) => r.operationName === "User");
    assert.ok(sent, JSON.stringify(server.received.slice(before)));
    assert.deepEqual(sent.variables, { id: "1" });
    // The request inherits the connection's auth; the introspection header is introspection's alone.
    assert.equal(sent.authorization, "Bearer team-token");
    assert.equal(sent.client, null);

    // Back on the connection, the token is revoked: the reload fails with the answer's status and the schema stays.
    await app.execute(
      `const tab = [...document.querySelectorAll("[role=tablist][aria-label='Open documents'] [role=tab]")]
         .find((t) => t.textContent.includes("Directory"));
       tab.click();
       return true;`,
    );
    await app.waitFor(async () => (await shownConnection(app))?.status === "Loaded", { what: "the connection again" });
    server.token = "rotated-token";
    await press(app, "Reload");
    await app.waitFor(async () => (await shownConnection(app))?.status === "Error", {
      what: "the failed reload",
      timeout: 30000,
    });
    const failed = await shownConnection(app);
    assert.equal(failed.alert, "Introspection failed: HTTP 401 Unauthorized");
    assert.equal(failed.types, "6 types");
    assert.equal(server.received.at(-1).operationName, "IntrospectionQuery");
  });
});
