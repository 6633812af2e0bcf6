import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startGraphqlServer } from "../lib/graphql-server.mjs";
import { makeHome } from "../lib/webdriver.mjs";
import { chooseMenuItem, chooseTab, fillField, press, startWorkbench } from "./workbench-driver.mjs";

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

  it("introspects a new connection, and a 401 on reload keeps the schema it had", async () => {
    // A new user makes a schema connection from the sidebar's new-document menu.
    await app.execute(
      `document.querySelector("#workspace-sidebar button[aria-label='Create document']").click();
       return true;`,
    );
    await chooseMenuItem(app, "GraphQL schema", "New document type");
    await app.waitFor(async () => (await shownConnection(app))?.status === "Not fetched", {
      what: "the new schema connection",
    });

    // Its settings: the endpoint and the header introspection needs.
    await press(app, "Schema Connection settings");
    await app.waitFor(
      () => app.execute(`return document.querySelector("dialog[open] input[aria-label='Request endpoint']") !== null;`),
      { what: "the connection's settings" },
    );
    await fillField(app, "Connection name", "Directory");
    await fillField(app, "Request endpoint", `${server.origin}/graphql`);
    await chooseTab(app, "Schema Connection settings", "Introspection headers");
    await app.waitFor(
      () => app.execute(`return document.querySelector("dialog[open] input[aria-label='header name']") !== null;`),
      {
        what: "the introspection headers",
      },
    );
    await fillField(app, "header name", "Authorization");
    await app.waitFor(
      () => app.execute(`return document.querySelector("input[aria-label='Value for Authorization']") !== null;`),
      { what: "the header's value field" },
    );
    await fillField(app, "Value for Authorization", "Bearer team-token");
    await app.waitFor(
      () =>
        app.execute(
          `const toggle = document.querySelector("dialog[open] [role=switch][aria-label='Store Authorization securely']");
           return toggle !== null && toggle.disabled && toggle.getAttribute("aria-checked") === "true";`,
        ),
      { what: "the Authorization header stored securely" },
    );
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

    // The token is revoked: the reload fails with the answer's status and the schema stays.
    server.token = "rotated-token";
    await press(app, "Reload");
    await app.waitFor(async () => (await shownConnection(app))?.status === "Error", {
      what: "the failed reload",
      timeout: 30000,
    });
    const failed = await shownConnection(app);
    assert.equal(failed.alert, "Introspection failed: HTTP 401 Unauthorized");
    assert.equal(failed.types, "6 types");
  });
});
