// Views loaded on first use in the desktop window: the page starts from embedded modules that
// do not hold the GraphQL editor's code, CodeMirror or the XML library, and showing an editor
// fetches that code from the embedded chunks through the application's own scheme.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { appPerSuite } from "../lib/webdriver.mjs";
import { chooseTab, fillCodeEditor, openThroughPalette, startWorkbench } from "./workbench-driver.mjs";

// Sentences only one library writes: where the sentence is, the library is.
const GRAPHQL_PARSER = "Syntax Error: ";
const CODEMIRROR_VIEW = "Measure loop restarted more than 5 times";
const XML_READER = "XML declaration allowed only at the start of the document";

/**
 * The page's modules and the chunks it has fetched for views (the build announces each as a
 * module preload before importing it), read back through the scheme. A chunk that imports
 * nothing of its own, such as the XML library's, is not announced: that one shows by its work.
 */
const fetchedScripts = (app) =>
  app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const addresses = [...new Set([
       ...[...document.querySelectorAll("script[type=module]")].map((script) => script.src),
       ...[...document.querySelectorAll("link[rel=modulepreload]")].map((link) => link.href),
     ])];
     Promise.all(addresses.map((address) => fetch(address).then(async (r) => [address, r.status, await r.text()])))
       .then((scripts) => done(scripts.map(([address, status, text]) => ({
               address, status, graphql: text.includes(arguments[0]), codemirror: text.includes(arguments[1]), xml: text.includes(arguments[2]) }))),
             (error) => done(String(error)));`,
    [GRAPHQL_PARSER, CODEMIRROR_VIEW, XML_READER],
  );

describe("views loaded on first use in the desktop window", () => {
  const suite = appPerSuite(startWorkbench);

  it("starts without CodeMirror or the XML library and fetches both when a body's code editor is first shown", async () => {
    const { app } = suite;
    const atStart = await fetchedScripts(app);
    assert.ok(Array.isArray(atStart), `reading the scripts failed: ${atStart}`);
    assert.deepEqual(
      atStart.filter((script) => script.codemirror || script.xml).map((script) => script.address),
      [],
      "the window starts with CodeMirror or the XML library",
    );

    await chooseTab(app, "Request options", "Body");
    await chooseTab(app, "Body format", "JSON");
    await app.waitFor(
      () => app.execute(`return document.querySelector(".cm-content[aria-label='JSON request body']") !== null;`),
      { what: "the JSON body editor" },
    );
    const later = await fetchedScripts(app);
    assert.ok(Array.isArray(later), `reading the scripts failed: ${later}`);
    const chunks = later.slice(atStart.length);
    for (const chunk of chunks) {
      assert.match(chunk.address, /^yorl:\/\/localhost\/assets\/[^/]+\.js$/);
      assert.equal(chunk.status, 200, chunk.address);
    }
    assert.ok(
      chunks.some((chunk) => chunk.codemirror),
      "CodeMirror came in none of the chunks fetched for the editor",
    );

    // The XML library is in none of the start's scripts, yet a JSON → XML switch converts: it
    // came from a chunk of the embedded build.
    await fillCodeEditor(app, "JSON request body", '{"a": 1}');
    assert.ok(
      await app.execute(
        `const box = [...document.querySelectorAll("[role=checkbox]")].find((b) => b.textContent.includes("Auto-convert"));
         if (!box) return false;
         box.click();
         return true;`,
      ),
      "no auto-convert checkbox",
    );
    await chooseTab(app, "Body format", "XML");
    await app.waitFor(
      () =>
        app.execute(
          `return /<a xsi:type="xs:integer">1<\\/a>/.test(document.querySelector(".cm-content[aria-label='XML request body']")?.textContent ?? "");`,
        ),
      { what: "the body converted to XML" },
    );
    assert.equal(await app.execute(`return document.body.textContent.includes("Could not load this view.");`), false);
  });

  it("starts without graphql's parser and runs the GraphQL editor from a chunk of the embedded build", async () => {
    const { app } = suite;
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
