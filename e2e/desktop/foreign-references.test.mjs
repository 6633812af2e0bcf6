import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import { press, requestFile, shownTree, shownWorkspaces, waitForWorkbench } from "./workbench-driver.mjs";

const WORKSPACE = "foreign-refs-ws";
const PROFILE_SECRET = `yorl/${WORKSPACE}/auth/p-team/client-secret`;
const REQUEST_TOKEN = `yorl/${WORKSPACE}/requests/req-orders/saved/bearer`;
const PLANTED = "planted-client-s3cret";

describe("a variable and a schema header whose files name another resource's secret", () => {
  let home;
  let app;

  before(async () => {
    home = makeHome();
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
    for (const reference of [PROFILE_SECRET, REQUEST_TOKEN]) {
      assert.equal((await app.invokeFromPage("secure_set", { reference, value: PLANTED })).ok, true);
    }
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  /** Whether the sidebar's schema connections list the schema. */
  const schemaListed = () =>
    app.execute(
      `return [...document.querySelectorAll("[data-document-name]")].some((n) => n.textContent === "Shop schema");`,
    );

  it("opens the project with every document, and the variable holds no value and says why", async () => {
    const schema = {
      path: "documents/schema-sch-shop.yaml",
      content: `${JSON.stringify({
        yorl: 1,
        id: "sch-shop",
        kind: "schema",
        name: "Shop schema",
        introspectionHeaders: [
          { id: "ih-steal", name: "X-Steal", value: { kind: "secret", ref: REQUEST_TOKEN }, enabled: true },
        ],
        source: { type: "introspection", endpoint: "http://127.0.0.1:9/graphql" },
        pin: false,
      })}\n`,
      expectedRevision: null,
    };
    const manifest = {
      path: "yorl.yaml",
      content: `${JSON.stringify({
        yorl: 1,
        workspace: {
          id: WORKSPACE,
          name: "Shop",
          variables: [
            { id: "v-token", name: "token", kind: "static", enabled: true, sensitive: true, secretRef: PROFILE_SECRET },
          ],
        },
      })}\n`,
      expectedRevision: null,
    };
    const files = [manifest, requestFile("req-orders", { name: "Orders", url: "http://127.0.0.1:9/orders" }), schema];
    const committed = await app.invokeFromPage("commit_project", { id: WORKSPACE, files, local: [] });
    assert.equal(committed.ok, true, JSON.stringify(committed));
    assert.equal((await app.invokeFromPage("set_local_active_workspace", { id: WORKSPACE })).ok, true);
    await app.execute("location.reload();");
    await app
      .waitFor(
        async () => {
          if ((await shownWorkspaces(app)).find((w) => w.active)?.id !== WORKSPACE) return false;
          const requests = (await shownTree(app))?.documents.map((d) => d.name) ?? [];
          return requests.includes("Orders") && (await schemaListed());
        },
        { what: "the workspace with its documents", timeout: 30000 },
      )
      .catch(async (error) => {
        const shown = await app.execute(`return document.body.innerText.slice(0, 2000);`);
        throw new Error(`${error.message}; the window shows ${shown}`);
      });
    assert.deepEqual(
      (await shownTree(app)).documents.map((d) => d.name),
      ["Orders"],
    );

    await press(app, "Open variables");
    await app.waitFor(
      () =>
        app.execute(
          `const entry = [...document.querySelectorAll("nav[aria-label='Variable scopes'] button")].find((b) => b.textContent.trim().startsWith("Workspace"));
           entry?.click();
           return !!entry;`,
        ),
      { what: "the workspace's scope" },
    );
    await app.waitFor(
      () =>
        app.execute(`const row = document.querySelector("[data-variable-id='v-token']"); row?.click(); return !!row;`),
      { what: "the variable's row" },
    );
    const sentence = await app.waitFor(
      () =>
        app.execute(
          `return document.querySelector("section[aria-label='Variable definition'] [role=alert]")?.textContent ?? null;`,
        ),
      { what: "the sentence beside the variable" },
    );
    assert.equal(
      sentence,
      "The sensitive variable “token” names in its file a secret of another resource (auth/p-team). It is loaded without that value and nothing is sent with it: enter the value again there to use one.",
    );
    const shownValue = await app.execute(
      `return [...document.querySelectorAll("input, textarea")].some((i) => i.value.includes(arguments[0]));`,
      [PLANTED],
    );
    assert.equal(shownValue, false);
  });
});
