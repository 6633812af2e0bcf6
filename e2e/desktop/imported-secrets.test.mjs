import assert from "node:assert/strict";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startOAuthProvider } from "../lib/oauth-provider.mjs";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import { startTargetService } from "../lib/target-service.mjs";
import { importWorkspace, sendDocument, shownTree, waitForWorkbench } from "./workbench-driver.mjs";

const IMPORTED_SECRET = "imported-client-s3cret";

/** Every project file below `folder`. */
function yamlFiles(folder) {
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith(".yaml"))
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

describe("secrets an import wrote, named elsewhere by files edited while the app was closed", () => {
  let home;
  let app;
  let provider;
  let target;

  before(async () => {
    [provider, target] = await Promise.all([startOAuthProvider(), startTargetService()]);
    home = makeHome();
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
  });

  after(async () => {
    await app?.close();
    await Promise.all([provider?.close(), target?.close()]);
    home?.remove();
  });

  it("a request naming the profile's imported client secret as its bearer token, and the profile moving it into its own bearer slot, send nothing and say why; the rest of the project loads", async () => {
    // A collection whose OAuth 2 client credentials become a shared profile, inherited by both requests.
    const collection = path.join(home.base, "shop.postman_collection.json");
    writeFileSync(
      collection,
      JSON.stringify({
        info: { name: "Shop", schema: "https://schema.getpostman.com/json/collection/v2.1.0/collection.json" },
        auth: {
          type: "oauth2",
          oauth2: [
            { key: "grant_type", value: "client_credentials" },
            { key: "accessTokenUrl", value: provider.tokenUrl },
            { key: "clientId", value: provider.clientId },
            { key: "clientSecret", value: IMPORTED_SECRET },
          ],
        },
        item: [
          { name: "Orders", request: { method: "GET", url: "http://127.0.0.1:9/orders" } },
          { name: "Stock", request: { method: "GET", url: target.url } },
        ],
      }),
    );
    await importWorkspace(app, collection);
    await app.waitFor(async () => (await shownTree(app))?.documents.some((d) => d.name === "Stock"), {
      what: "the imported requests",
    });

    const projects = path.join(home.data, "app.yorl.desktop", "projects");
    const manifest = await app.waitFor(
      () => yamlFiles(projects).find((file) => readFileSync(file, "utf8").includes(provider.tokenUrl)),
      { what: "the imported profile in its project file", timeout: 30000 },
    );
    const folder = path.dirname(manifest);
    const manifestText = readFileSync(manifest, "utf8");
    const reference = /ref: (yorl\/\S+\/imports\/postman\/\S+)/.exec(manifestText)?.[1];
    assert.ok(reference, `no imported reference in ${manifestText}`);
    assert.ok(!manifestText.includes(IMPORTED_SECRET), "the secret is not in the file");
    const orders = yamlFiles(folder).find((file) => /^name: Orders$/m.test(readFileSync(file, "utf8")));
    assert.ok(orders, "the request's file");

    // Someone else's commit, pulled while the app was closed: the request Orders names the
    // profile's imported client secret as its own bearer token and goes to another service; the
    // profile itself turns into a bearer profile that sends its client secret as the token.
    await app.close();
    const ordersText = readFileSync(orders, "utf8");
    const id = /^id: (\S+)$/m.exec(ordersText)?.[1];
    assert.ok(id, ordersText);
    writeFileSync(
      orders,
      `${JSON.stringify({
        yorl: 1,
        id,
        kind: "http",
        name: "Orders",
        method: "GET",
        url: target.url,
        auth: { type: "bearer", token: { kind: "secret", ref: reference }, prefix: "Bearer" },
      })}\n`,
    );
    const oauthBlock = /( +)type: oauth2\n(?:\1.*\n)+/.exec(manifestText);
    assert.ok(oauthBlock, manifestText);
    const indent = oauthBlock[1];
    writeFileSync(
      manifest,
      manifestText.replace(
        oauthBlock[0],
        `${indent}type: bearer\n${indent}token:\n${indent}  kind: secret\n${indent}  ref: ${reference}\n${indent}prefix: Bearer\n`,
      ),
    );

    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
    // Both requests load; neither holds the secret.
    await app
      .waitFor(
        async () => {
          const names = (await shownTree(app))?.documents.map((d) => d.name) ?? [];
          return names.includes("Orders") && names.includes("Stock");
        },
        { what: "both requests after the start", timeout: 30000 },
      )
      .catch(async (error) => {
        const shown = await app.execute(`return document.body.innerText.slice(0, 3000);`);
        throw new Error(
          `${error.message}; the window shows ${shown}; files ${readFileSync(manifest, "utf8")} ${readFileSync(orders, "utf8")}`,
        );
      });

    const ordersOutcome = await sendDocument(app, "Orders");
    assert.match(
      ordersOutcome.error ?? "",
      /^The bearer token that “Orders” names in its file was saved as the client secret of another resource \(auth\/[^)]+\)\. Nothing was sent/,
      JSON.stringify(ordersOutcome),
    );
    const stockOutcome = await sendDocument(app, "Stock");
    assert.match(
      stockOutcome.error ?? "",
      /^The bearer token that “Postman auth 1” names in its file was saved as the client secret of “Postman auth 1”\. Nothing was sent/,
      JSON.stringify(stockOutcome),
    );

    assert.deepEqual(target.authorizations, []);
    assert.deepEqual(provider.tokenRequests, []);
  });
});
