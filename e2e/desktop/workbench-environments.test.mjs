import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import {
  chooseEnvironment,
  openThroughPalette,
  press,
  shownEnvironment,
  shownWorkspaces,
  waitForWorkbench,
} from "./workbench-driver.mjs";

/** A loopback server that keeps the method, path and Host header of every request it gets. */
async function echoServer() {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push({ method: request.method, url: request.url, host: request.headers.host });
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify({ ok: true }));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { seen, server, host: `127.0.0.1:${server.address().port}` };
}

async function start(home) {
  const app = await startApp({ env: home.env });
  try {
    await waitForWorkbench(app);
  } catch (error) {
    await app.close();
    throw error;
  }
  return app;
}

const environmentFile = (id, name, host) =>
  `yorl: 1\nid: ${id}\nname: ${name}\nkind: environment\nvariables:\n` +
  `  - id: ${id}-host\n    name: host\n    kind: static\n    enabled: true\n    sensitive: false\n    value: "${host}"\n`;

describe("environments in the desktop window", () => {
  let home;
  let app;
  const servers = [];

  before(async () => {
    servers.push(await echoServer(), await echoServer());
    home = makeHome();
    // The first start makes the Personal workspace's folder; its files are then written as
    // another program would, and the next start reads them.
    app = await start(home);
    const [personal] = await shownWorkspaces(app);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await app.close();
    const folder = path.join(home.data, "app.yorl.desktop", "projects", personal.id);
    mkdirSync(path.join(folder, "environments"), { recursive: true });
    mkdirSync(path.join(folder, "documents"), { recursive: true });
    writeFileSync(path.join(folder, "environments", "dev.yaml"), environmentFile("env-dev", "Dev", servers[0].host));
    writeFileSync(path.join(folder, "environments", "prod.yaml"), environmentFile("env-prod", "Prod", servers[1].host));
    writeFileSync(
      path.join(folder, "documents", "echo.yaml"),
      "yorl: 1\nid: echo\nname: Echo\nurl: http://{{host}}/echo?from=yorl\nmethod: GET\nkind: http\n",
    );
    app = await start(home);
  });

  after(async () => {
    await app?.close();
    home?.remove();
    for (const { server } of servers) server.close();
  });

  it("sends {{host}} as the active environment resolves it, and again after switching", async () => {
    assert.equal(await shownEnvironment(app), "No environment");
    await openThroughPalette(app, "Echo");
    await app.waitFor(
      async () => app.execute(`return document.querySelector("[aria-label='Request URL']") !== null;`),
      {
        what: "the request view",
      },
    );

    const sendAndWait = async (server) => {
      const count = server.seen.length;
      await press(app, "Send");
      await app.waitFor(async () => server.seen.length > count, { what: `a request at ${server.host}` });
      return server.seen.at(-1);
    };

    await chooseEnvironment(app, "Dev");
    assert.deepEqual(await sendAndWait(servers[0]), { method: "GET", url: "/echo?from=yorl", host: servers[0].host });

    await chooseEnvironment(app, "Prod");
    assert.deepEqual(await sendAndWait(servers[1]), { method: "GET", url: "/echo?from=yorl", host: servers[1].host });
    // Each server got only the request sent while its environment was active.
    assert.equal(servers[0].seen.length, 1);
    assert.equal(servers[1].seen.length, 1);
  });
});
