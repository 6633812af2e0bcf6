import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import {
  importThroughDialog,
  importWorkspace,
  openThroughPalette,
  press,
  shownOutcome,
  shownWorkspaces,
  waitForWorkbench,
} from "./workbench-driver.mjs";

/** Every regular file below a folder. */
function filesBelow(folder) {
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

describe("the import dialog in the desktop window", () => {
  let home;
  let app;
  let server;
  let origin;
  const received = [];
  const secret = `env-secret-${randomUUID()}`;

  before(async () => {
    server = createServer((request, response) => {
      if (request.url === "/openapi.yaml") {
        response.setHeader("Content-Type", "application/yaml");
        response.end(
          [
            "openapi: 3.0.3",
            "info:",
            "  title: Pet store",
            "  version: '1'",
            "servers:",
            `  - url: ${origin}/v1`,
            "paths:",
            "  /pets:",
            "    get:",
            "      operationId: listPets",
            "      summary: List pets",
            "      parameters:",
            "        - name: limit",
            "          in: query",
            "          required: true",
            "          schema: { type: integer }",
            "          example: 5",
            "        - name: cursor",
            "          in: query",
            "          schema: { type: string }",
            "          example: abc",
            "      responses:",
            "        '200': { description: The pets }",
            "",
          ].join("\n"),
        );
        return;
      }
      received.push({ method: request.method, url: request.url });
      response.setHeader("Content-Type", "application/json");
      response.end(JSON.stringify({ path: request.url }));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    origin = `http://127.0.0.1:${server.address().port}`;
    home = makeHome();
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
  });

  after(async () => {
    await app?.close();
    await new Promise((resolve) => server?.close(resolve));
    home?.remove();
  });

  /** Opens the imported request of that name, sends it and answers what the server received. */
  async function sendImported(name) {
    await openThroughPalette(app, name);
    await app.waitFor(
      async () =>
        (await app.execute(`return document.querySelector('section[aria-label="Request editor"]') !== null;`)) &&
        (await shownOutcome(app)) === null,
      { what: `the unsent request "${name}"` },
    );
    const before = received.length;
    await press(app, "Send");
    const outcome = await app.waitFor(() => shownOutcome(app), { what: `the outcome of "${name}"`, timeout: 30000 });
    assert.deepEqual(outcome, { status: 200, paged: false });
    return received.slice(before);
  }

  it("imports a Postman collection file into a new workspace and sends its request with the ticked query", async () => {
    const file = path.join(home.base, "shop.postman_collection.json");
    writeFileSync(
      file,
      JSON.stringify({
        info: { name: "Shop", schema: "https://schema.getpostman.com/json/collection/v2.1.0/collection.json" },
        variable: [{ key: "baseUrl", value: origin }],
        item: [
          {
            name: "List orders",
            event: [{ listen: "prerequest", script: { exec: ["pm.environment.set('x', 1)"] } }],
            request: {
              method: "GET",
              url: {
                raw: "{{baseUrl}}/orders?page=2&debug=1",
                host: ["{{baseUrl}}"],
                path: ["orders"],
                query: [
                  { key: "page", value: "2" },
                  { key: "debug", value: "1", disabled: true },
                ],
              },
            },
          },
          { name: "Create order", request: { method: "POST", url: "{{baseUrl}}/orders" } },
        ],
      }),
    );
    const report = await importWorkspace(app, file);
    assert.deepEqual(report, {
      counts: { "HTTP requests": "2", Variables: "1" },
      warnings: ["Postman script was not imported or executed. (1)"],
    });
    const active = (await shownWorkspaces(app)).find((w) => w.active);
    assert.equal(active.name, "Shop");
    assert.deepEqual(active.documents.toSorted(), ["Create order", "List orders"]);
    assert.deepEqual(await sendImported("List orders"), [{ method: "GET", url: "/orders?page=2" }]);
  });

  it("imports an OpenAPI document served on loopback into a new workspace and sends an operation with its required query", async () => {
    const report = await importWorkspace(app, `${origin}/openapi.yaml`);
    // One server: its address is the workspace's baseUrl.
    assert.equal(report.counts["HTTP requests"], "1");
    assert.equal(report.counts.Variables, "1");
    assert.equal(report.counts.Schemas, "1");
    const active = (await shownWorkspaces(app)).find((w) => w.active);
    assert.equal(active.name, "Pet store");
    // The optional parameter comes as an unticked row; the required one goes out.
    assert.deepEqual(await sendImported("List pets"), [{ method: "GET", url: "/v1/pets?limit=5" }]);
  });

  it("imports a Postman environment whose secret is kept encrypted, never in clear on disk", async () => {
    const workspace = (await shownWorkspaces(app)).find((w) => w.active);
    const file = path.join(home.base, "staging.postman_environment.json");
    writeFileSync(
      file,
      JSON.stringify({
        name: "Staging",
        _postman_variable_scope: "environment",
        values: [
          { key: "region", value: "eu-west", type: "default", enabled: true },
          { key: "signingKey", value: secret, type: "secret", enabled: true },
        ],
      }),
    );
    await press(app, "Open variables");
    await app.waitFor(
      () =>
        app.execute(
          `const button = [...document.querySelectorAll("nav[aria-label='Variable scopes'] button")].find((b) => b.textContent.trim() === "Import" && !b.disabled);
           if (!button) return false;
           button.click();
           return true;`,
        ),
      { what: "the environment import button" },
    );
    const report = await importThroughDialog(app, "Import environment", file);
    assert.deepEqual(report.counts, { Environments: "1", Variables: "2", "Secrets stored securely": "1" });

    // The variables tab shows the new environment, its secret read back from the store.
    const valueOf = (name) =>
      app.execute(
        `return [...document.querySelectorAll("input")].find((i) => i.getAttribute("aria-label") === arguments[0])?.value ?? null;`,
        [`Value of ${name}`],
      );
    await app.waitFor(async () => (await valueOf("signingKey")) === secret, { what: "the imported secret shown" });
    assert.equal(await valueOf("region"), "eu-west");

    // The project folder names the variable but holds no value for it; no file of the
    // application's data (its database and write-ahead log included) holds the secret in clear.
    const project = path.join(home.data, "app.yorl.desktop", "projects", workspace.id);
    const environmentFile = await app.waitFor(
      () =>
        filesBelow(project).find((file) => {
          const text = readFileSync(file, "utf8");
          return text.includes("kind: environment") && text.includes("signingKey");
        }) ?? null,
      { what: "the environment's project file" },
    );
    assert.match(readFileSync(environmentFile, "utf8"), /eu-west/);
    for (const file of filesBelow(home.data)) {
      assert.equal(
        readFileSync(file).indexOf(secret),
        -1,
        `the secret is in clear in ${path.relative(home.data, file)}`,
      );
    }
  });
});
