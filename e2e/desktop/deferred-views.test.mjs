// Views loaded on first use in the desktop window: the page starts from one embedded module that
// does not hold the GraphQL editor's code, and opening a GraphQL request fetches that code from
// the embedded chunks through the application's own scheme.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import { openThroughPalette, waitForWorkbench } from "./workbench-driver.mjs";

// A sentence only graphql's parser writes: where it is, the graphql library is.
const GRAPHQL_PARSER = "Syntax Error: ";

/**
 * The page's module and the chunks it has fetched for views (the build announces each as a
 * module preload before importing it), read back through the scheme.
 */
const fetchedScripts = (app) =>
  app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const addresses = [
       document.querySelector("script[type=module]").src,
       ...[...document.querySelectorAll("link[rel=modulepreload]")].map((link) => link.href),
     ];
     Promise.all(addresses.map((address) => fetch(address).then(async (r) => [address, r.status, await r.text()])))
       .then((scripts) => done(scripts.map(([address, status, text]) => ({ address, status, graphql: text.includes(arguments[0]) }))),
             (error) => done(String(error)));`,
    [GRAPHQL_PARSER],
  );

describe("views loaded on first use in the desktop window", () => {
  let app;

  before(async () => {
    app = await startApp({ env: makeHome().env });
    await waitForWorkbench(app);
  });

  after(async () => {
    await app?.close();
  });

  it("starts without graphql's parser and runs the GraphQL editor from a chunk of the embedded build", async () => {
    const atStart = await fetchedScripts(app);
    assert.ok(Array.isArray(atStart), `reading the scripts failed: ${atStart}`);
    const entry = atStart[0];
    assert.match(entry.address, /^yorl:\/\/localhost\/assets\/[^/]+\.js$/);
    assert.equal(entry.status, 200);
    assert.deepEqual(
      atStart.filter((script) => script.graphql).map((script) => script.address),
      [],
      "the window starts with graphql's parser",
    );

    await openThroughPalette(app, "New GraphQL request");
    await app.waitFor(
      () => app.execute(`return document.querySelector(".cm-content[aria-label='GraphQL query']") !== null;`),
      { what: "the GraphQL query editor" },
    );
    assert.equal(await app.execute(`return document.body.textContent.includes("Could not load this view.");`), false);
    const later = await fetchedScripts(app);
    assert.ok(Array.isArray(later), `reading the scripts failed: ${later}`);
    const chunks = later.slice(atStart.length);
    assert.ok(chunks.length >= 1, "the GraphQL editor came without a chunk of its own");
    for (const chunk of chunks) {
      assert.match(chunk.address, /^yorl:\/\/localhost\/assets\/[^/]+\.js$/);
      assert.equal(chunk.status, 200, chunk.address);
    }
    assert.ok(
      chunks.some((chunk) => chunk.graphql),
      "graphql's parser came in none of the chunks fetched for the editor",
    );
  });
});
