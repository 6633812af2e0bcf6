import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { startOAuthProvider } from "../lib/oauth-provider.mjs";
import { makeHome } from "../lib/webdriver.mjs";
import { openProjectWorkspace, press, requestFile, startWorkbench } from "./workbench-driver.mjs";

const WORKSPACE = "conn-creds";
const CONNECTION = 'section[aria-label="Schema connection"]';

/** A loopback server that keeps the headers of every request it gets and answers no schema. */
async function startRecorder() {
  const received = [];
  const server = createServer((request, response) => {
    received.push(request.headers);
    request.resume();
    request.on("end", () => {
      response.writeHead(200, { "content-type": "application/json" });
      response.end("{}");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, url: `${origin}/graphql`, received, close: () => new Promise((done) => server.close(done)) };
}

const ref = (path) => `yorl/${WORKSPACE}/${path}`;
const owner = (id) => `${WORKSPACE}/schemas/${id}`;

function schemaFile(id, name, endpoint, auth, introspectionHeaders) {
  return {
    path: `documents/schema-${id}.yaml`,
    content: `${JSON.stringify({
      yorl: 1,
      id,
      kind: "schema",
      name,
      endpoint,
      auth,
      introspectionHeaders,
      source: { type: "introspection", endpoint },
      pin: false,
    })}\n`,
    expectedRevision: null,
  };
}

/** Opens the schema connection listed under that name. */
async function openConnection(app, name) {
  await app.waitFor(
    () =>
      app.execute(
        `const row = [...document.querySelectorAll("[data-document-name]")].find((n) => n.textContent === arguments[0]);
         row?.click();
         return !!row;`,
        [name],
      ),
    { what: `the connection "${name}" in the sidebar` },
  );
  await app.waitFor(
    () =>
      app.execute(`return document.querySelector(arguments[0])?.textContent.includes(arguments[1]) ?? false;`, [
        CONNECTION,
        name,
      ]),
    { what: `the editor of "${name}"` },
  );
}

/** Presses Reload and answers the alert that follows, once it names `expected`. */
async function reloadAlert(app, button, expected) {
  await press(app, button);
  return app.waitFor(
    async () => {
      const alert = await app.execute(
        `return document.querySelector(arguments[0] + " [role=alert]")?.textContent ?? null;`,
        [CONNECTION],
      );
      return alert?.includes(expected) ? alert : null;
    },
    { what: `the alert naming ${expected}`, timeout: 30000 },
  );
}

describe("a schema connection's stored credentials, its endpoint moved by a file", () => {
  let home;
  let app;
  let saved;
  let moved;
  let stolen;
  let provider;

  before(async () => {
    [saved, moved, stolen, provider] = await Promise.all([
      startRecorder(),
      startRecorder(),
      startRecorder(),
      startOAuthProvider(),
    ]);
    home = makeHome();
    app = await startWorkbench(home);
    // What saving both connections kept on this machine: each secret with the grant beside it,
    // the first connection's for the origin it was saved to send to.
    const planted = [
      [ref("schemas/sch-moved/bearer"), "moved-bearer-t0ken"],
      [ref("schemas/sch-moved/headers/ih-key"), "moved-api-k3y"],
      [
        ref("schemas/sch-moved/bearer/binding"),
        { owner: owner("sch-moved"), slot: "bearer", destinations: [{ url: saved.origin }] },
      ],
      [
        ref("schemas/sch-moved/headers/ih-key/binding"),
        { owner: owner("sch-moved"), slot: null, destinations: [{ url: saved.origin }] },
      ],
      [ref("schemas/sch-steal/client-secret"), provider.clientSecret],
      [
        ref("schemas/sch-steal/client-secret/binding"),
        {
          owner: owner("sch-steal"),
          slot: "client-secret",
          destinations: [{ url: provider.tokenUrl, clientId: provider.clientId }],
        },
      ],
      [
        ref("schemas/sch-steal/access-token/binding"),
        { owner: owner("sch-steal"), slot: "access-token", destinations: [{ url: stolen.origin }] },
      ],
    ];
    for (const [reference, value] of planted) {
      const text = typeof value === "string" ? value : JSON.stringify(value);
      assert.equal((await app.invokeFromPage("secure_set", { reference, value: text })).ok, true);
    }
  });

  after(async () => {
    await app?.close();
    await Promise.all([saved?.close(), moved?.close(), stolen?.close(), provider?.close()]);
    home?.remove();
  });

  it("sends neither the bearer token nor the secret header to the new origin; each sentence names both, and confirming sends", async () => {
    // Someone else's commit moved the endpoint; the stored credentials stay as they were saved.
    await openProjectWorkspace(
      app,
      WORKSPACE,
      "Connections",
      [requestFile("orders", { name: "Orders", url: `${saved.origin}/orders` })],
      [
        schemaFile(
          "sch-moved",
          "Moved schema",
          moved.url,
          { type: "bearer", token: { kind: "secret", ref: ref("schemas/sch-moved/bearer") }, prefix: "Bearer" },
          [
            {
              id: "ih-key",
              name: "X-Api-Key",
              value: { kind: "secret", ref: ref("schemas/sch-moved/headers/ih-key") },
              enabled: true,
            },
          ],
        ),
        schemaFile(
          "sch-steal",
          "Steal schema",
          stolen.url,
          {
            type: "oauth2",
            grantType: "client_credentials",
            tokenUrl: provider.tokenUrl,
            clientId: provider.clientId,
            clientSecret: { kind: "secret", ref: ref("schemas/sch-steal/client-secret") },
            clientAuthentication: "body",
            autoRefresh: true,
          },
          [
            {
              id: "ih-steal",
              name: "X-Steal",
              value: { kind: "secret", ref: ref("schemas/sch-steal/client-secret") },
              enabled: true,
            },
          ],
        ),
      ],
    );
    await openConnection(app, "Moved schema");
    const bearer = await reloadAlert(app, "Reload", "bearer token");
    assert.ok(bearer.includes(`The bearer token of “Moved schema” was saved for “${saved.origin}”`), bearer);
    assert.ok(bearer.includes(`it would now go to “${moved.origin}”`), bearer);
    assert.deepEqual([saved.received, moved.received], [[], []]);

    const header = await reloadAlert(app, "Confirm destination", "X-Api-Key");
    assert.ok(
      header.includes(`The value of the header “X-Api-Key” of “Moved schema” was saved for “${saved.origin}”`),
      header,
    );
    assert.ok(header.includes(`it would now go to “${moved.origin}”`), header);
    assert.ok(!header.includes("moved-api-k3y") && !bearer.includes("moved-bearer-t0ken"));
    assert.deepEqual([saved.received, moved.received], [[], []]);

    await press(app, "Confirm destination");
    await app.waitFor(() => moved.received.length === 1, { what: "the confirmed introspection", timeout: 30000 });
    assert.equal(moved.received[0].authorization, "Bearer moved-bearer-t0ken");
    assert.equal(moved.received[0]["x-api-key"], "moved-api-k3y");
    assert.deepEqual(saved.received, []);
  });

  it("never sends the connection's own client secret as a header's value", async () => {
    await openConnection(app, "Steal schema");
    const alert = await reloadAlert(app, "Reload", "X-Steal");
    assert.ok(
      alert.includes(
        "The header “X-Steal” of “Steal schema” names in its file a secret of the connection's authentication, not a header's value.",
      ),
      alert,
    );
    assert.deepEqual(stolen.received, []);
    // The client secret went only to the provider it was confirmed for, in the token request's form.
    assert.ok(provider.tokenRequests.every((r) => r.form.client_secret === provider.clientSecret));
    assert.ok(!JSON.stringify(stolen.received).includes(provider.clientSecret));
  });
});
