import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, it } from "node:test";
import { interfaceShown, makeHome, startApp } from "../lib/webdriver.mjs";

const BANNER = 'aside[aria-label="Help improve Yorl"]';

// A stand-in for the analytics service on loopback: it records every batch posted to it.
function startAnalytics() {
  const batches = [];
  const server = http.createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      if (request.method === "POST" && request.url === "/batch/") batches.push(body);
      response.writeHead(200, { "content-type": "application/json" });
      response.end("{}");
    });
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        batches,
        host: `http://127.0.0.1:${server.address().port}`,
        close: () => new Promise((done) => server.close(done)),
      }),
    ),
  );
}

// The choice made on the banner of a fresh profile is the one the next start finds: the banner
// does not come back, and the shell reports the same consent.
describe("usage statistics consent across restarts", () => {
  let analytics;
  before(async () => {
    analytics = await startAnalytics();
  });
  after(async () => {
    await analytics?.close();
  });

  const start = async (home) => {
    const app = await startApp({ env: { ...home.env, YORL_AUTOMATION_TELEMETRY_HOST: analytics.host } });
    await app.waitFor(() => interfaceShown(app), { what: "the interface" });
    return app;
  };
  const consent = async (app) => {
    const answer = await app.invokeFromPage("plugin:yorl-telemetry|status", {});
    assert.equal(answer.ok, true, JSON.stringify(answer));
    return answer.body.consent;
  };

  for (const [button, chosen] of [
    ["Enable", true],
    ["No thanks", false],
  ]) {
    it(`keeps "${button}" chosen on the banner after a restart`, async () => {
      const home = makeHome();
      let app;
      try {
        app = await start(home);
        await app.waitFor(() => app.execute(`return document.querySelector('${BANNER}') !== null;`), {
          what: "the consent banner",
        });
        assert.equal(await consent(app), null);
        await app.execute(
          `[...document.querySelectorAll('${BANNER} button')].find((b) => b.textContent === arguments[0]).click();`,
          [button],
        );
        await app.waitFor(async () => (await consent(app)) === chosen, { what: `consent ${chosen}` });
        await app.waitFor(() => app.execute(`return document.querySelector('${BANNER}') === null;`), {
          what: "the banner to go",
        });
        if (chosen) {
          await app.waitFor(() => analytics.batches.length > 0, { what: "a batch posted to the analytics host" });
        }
        await app.close();
        app = undefined;

        app = await start(home);
        assert.equal(await consent(app), chosen);
        // The banner is drawn once the status has been read; give the page time to draw it.
        await new Promise((resolve) => setTimeout(resolve, 1500));
        assert.equal(await app.execute(`return document.querySelector('${BANNER}') === null;`), true);
      } finally {
        await app?.close();
        home.remove();
      }
    });
  }
});

// The banner of a fresh profile sits below the workbench, not over it: the sidebar's footer (the
// project folder, the application menu with the version and the update check) stays reachable.
describe("the consent banner on the first start", () => {
  let home;
  let app;
  before(async () => {
    home = makeHome();
    app = await startApp({ env: home.env });
    await app.waitFor(() => interfaceShown(app), { what: "the interface" });
    await app.waitFor(() => app.execute(`return document.querySelector('${BANNER}') !== null;`), {
      what: "the consent banner",
    });
  });
  after(async () => {
    await app?.close();
    home?.remove();
  });

  it("covers nothing: the footer's buttons and its own answer where they are drawn", async () => {
    const layout = await app.execute(`
      const banner = document.querySelector('${BANNER}');
      const reachable = (button) => {
        const box = button.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return hit !== null && button.contains(hit);
      };
      const folder = [...document.querySelectorAll("#workspace-sidebar button")].find((b) =>
        b.textContent.endsWith(" · Local workspace"),
      );
      const menu = document.querySelector('nav[aria-label="Workspace activities"] > :last-child button');
      const frame = document.getElementById("root").firstElementChild;
      return {
        found: [folder !== undefined, menu !== null],
        footer: [folder, menu].filter(Boolean).map(reachable),
        own: [...banner.querySelectorAll("button")].map(reachable),
        frameBottom: frame.getBoundingClientRect().bottom,
        bannerTop: banner.getBoundingClientRect().top,
      };`);
    assert.deepEqual(layout.found, [true, true], JSON.stringify(layout));
    assert.deepEqual(layout.footer, [true, true], JSON.stringify(layout));
    assert.deepEqual(layout.own, [true, true], JSON.stringify(layout));
    assert.ok(layout.frameBottom <= layout.bannerTop + 0.5, JSON.stringify(layout));
  });
});
