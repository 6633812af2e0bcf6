// The interface starts with the scripts its first view needs; a view used later, such as the
// GraphQL editor with the graphql library, arrives as a chunk of its own when it is first shown.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { previewPerSuite } from "../lib/preview.mjs";

// A sentence only graphql's parser writes: where it is, the graphql library is.
const GRAPHQL_PARSER = "Syntax Error: ";

describe("views loaded on first use in Chromium", () => {
  const suite = previewPerSuite();

  it("starts without the GraphQL editor's code and fetches it when a GraphQL request is opened", async () => {
    const context = await suite.browser.newContext({ viewport: { width: 1280, height: 720 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    const scripts = [];
    page.on("response", (response) => {
      if (response.request().resourceType() === "script") scripts.push(response);
    });
    await page.goto(`${suite.server.url}/workbench`);
    await page.getByRole("button", { name: "Select workspace" }).waitFor();

    const atStart = [...scripts];
    assert.ok(atStart.length >= 1, "no script at start");
    for (const script of atStart) {
      assert.equal((await script.text()).includes(GRAPHQL_PARSER), false, `${script.url()} holds graphql's parser`);
    }

    await page.getByRole("button", { name: "Open command palette" }).click();
    await page.getByLabel("Search commands").fill("New GraphQL request");
    await page.keyboard.press("Enter");
    await page.locator(".cm-content[aria-label='GraphQL query']").waitFor();

    const later = scripts.slice(atStart.length);
    assert.ok(later.length >= 1, "the GraphQL editor came without a script of its own");
    for (const script of later) {
      assert.equal(script.status(), 200, script.url());
      assert.match(script.headers()["content-type"] ?? "", /javascript/);
      assert.match(new URL(script.url()).pathname, /^\/assets\/[^/]+\.js$/);
    }
    const texts = await Promise.all(later.map((script) => script.text()));
    assert.ok(
      texts.some((text) => text.includes(GRAPHQL_PARSER)),
      "graphql's parser came in none of the scripts fetched for the editor",
    );
    assert.deepEqual(errors, []);
    await context.close();
  });
});
