// The interface starts with the scripts its first view needs; a view used later, such as the
// GraphQL editor with the graphql library or a body's code editor with CodeMirror and the XML
// library, arrives as a chunk of its own when it is first shown.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { previewPerSuite } from "../lib/preview.mjs";

// Sentences only one library writes: where the sentence is, the library is.
const GRAPHQL_PARSER = "Syntax Error: ";
const CODEMIRROR_VIEW = "Measure loop restarted more than 5 times";
const XML_READER = "XML declaration allowed only at the start of the document";

/** The workbench in a new page, with every script it fetches recorded in order. */
async function openWorkbench(suite) {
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
  return { context, page, errors, scripts };
}

/** Which of `sentences` the scripts hold, each with the addresses of the scripts holding it. */
async function holders(scripts, sentences) {
  const texts = await Promise.all(scripts.map(async (script) => [script.url(), await script.text()]));
  return Object.fromEntries(
    sentences.map((sentence) => [sentence, texts.filter(([, text]) => text.includes(sentence)).map(([url]) => url)]),
  );
}

/** The scripts fetched after the start are chunks of the build, served whole. */
function assertChunks(later, what) {
  assert.ok(later.length >= 1, `${what} came without a script of its own`);
  for (const script of later) {
    assert.equal(script.status(), 200, script.url());
    assert.match(script.headers()["content-type"] ?? "", /javascript/);
    assert.match(new URL(script.url()).pathname, /^\/assets\/[^/]+\.js$/);
  }
}

describe("views loaded on first use in Chromium", () => {
  const suite = previewPerSuite();

  it("starts without the GraphQL editor's code and fetches it when a GraphQL request is opened", async () => {
    const { context, page, errors, scripts } = await openWorkbench(suite);
    const atStart = [...scripts];
    assert.ok(atStart.length >= 1, "no script at start");
    assert.deepEqual(await holders(atStart, [GRAPHQL_PARSER]), { [GRAPHQL_PARSER]: [] }, "graphql's parser at start");

    await page.getByRole("button", { name: "Open command palette" }).click();
    await page.getByLabel("Search commands").fill("New GraphQL request");
    await page.keyboard.press("Enter");
    await page.locator(".cm-content[aria-label='GraphQL query']").waitFor();

    const later = scripts.slice(atStart.length);
    assertChunks(later, "the GraphQL editor");
    const found = await holders(later, [GRAPHQL_PARSER]);
    assert.ok(found[GRAPHQL_PARSER].length > 0, "graphql's parser came in none of the scripts fetched for the editor");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("starts without CodeMirror or the XML library and fetches both when a body editor is first shown", async () => {
    const { context, page, errors, scripts } = await openWorkbench(suite);
    await page.getByRole("tablist", { name: "Request options" }).waitFor();
    const atStart = [...scripts];
    assert.deepEqual(
      await holders(atStart, [CODEMIRROR_VIEW, XML_READER]),
      { [CODEMIRROR_VIEW]: [], [XML_READER]: [] },
      "the window starts with CodeMirror or the XML library",
    );

    await page.getByRole("tablist", { name: "Request options" }).getByRole("tab", { name: /^Body/ }).click();
    await page.getByRole("tablist", { name: "Body format" }).getByRole("tab", { name: "JSON" }).click();
    const editor = page.locator(".cm-content[aria-label='JSON request body']");
    await editor.waitFor();
    await editor.click();
    await page.keyboard.type('{"a": 1}');
    await page.getByTestId("body-status").getByText("Valid JSON").waitFor();

    // With auto-convert the JSON becomes XML through the library that arrived with the editor.
    await page.getByRole("checkbox", { name: "Auto-convert JSON ↔ XML" }).click();
    await page.getByRole("tablist", { name: "Body format" }).getByRole("tab", { name: "XML" }).click();
    await page.getByText("Converted JSON → XML.").waitFor();
    await page.getByTestId("body-status").getByText("Valid XML").waitFor();
    // The editor takes the converted text from the body a moment after the footer has it.
    await page.waitForFunction(() =>
      /<a xsi:type="xs:integer">1<\/a>/.test(
        document.querySelector(".cm-content[aria-label='XML request body']")?.textContent ?? "",
      ),
    );

    const later = scripts.slice(atStart.length);
    assertChunks(later, "the body editor");
    const found = await holders(later, [CODEMIRROR_VIEW, XML_READER]);
    assert.ok(found[CODEMIRROR_VIEW].length > 0, "CodeMirror came in none of the scripts fetched for the editor");
    assert.ok(found[XML_READER].length > 0, "the XML library came in none of the scripts fetched for the editor");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
