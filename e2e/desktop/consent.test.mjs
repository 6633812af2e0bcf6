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
