// A GraphQL request's toolbar opens the schema connection the request is bound to, among others;
// a connection's type registry searches a large schema drawing only the hits in view.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { previewPerSuite } from "../lib/preview.mjs";

/** Runs a command of the palette by its title. */
async function runCommand(page, title) {
  await page.getByRole("button", { name: "Open command palette" }).click();
  await page.getByLabel("Search commands").fill(title);
  await page.keyboard.press("Enter");
}

/** 1,500 object types of 12 fields each, all listed by Query: with the scalars, 1,504 types. */
function wideSdl() {
  const objects = Array.from({ length: 1500 }, (_, i) => {
    const fields = Array.from({ length: 12 }, (_, f) => `  field${f}: ${f === 0 ? "ID!" : "String"}`);
    return `type Record${i} {\n${fields.join("\n")}\n}`;
  });
  const roots = Array.from({ length: 1500 }, (_, i) => `  record${i}: Record${i}`);
  return [`type Query {\n${roots.join("\n")}\n}`, ...objects].join("\n\n");
}

describe("the schema of a GraphQL request in Chromium", () => {
  const suite = previewPerSuite();

  it("shows the Open GraphQL schema button, which opens the connection the request is bound to", async () => {
    const context = await suite.browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(`${suite.server.url}/workbench`);
    await page.getByRole("button", { name: "Select workspace" }).waitFor();

    await runCommand(page, "New GraphQL request");
    await page.locator(".cm-content[aria-label='GraphQL query']").waitFor();
    const open = page.getByRole("form", { name: "Request" }).getByRole("button", { name: "Open GraphQL schema" });
    assert.equal(await open.getAttribute("title"), "Open Schema Connection");

    // The request is bound to a connection made from it, named here; a second connection stands beside it.
    await page.getByRole("combobox", { name: "Schema Connection" }).click();
    await page.getByRole("option", { name: "New Schema Connection…" }).click();
    const connection = page.locator('section[aria-label="Schema connection"]');
    await connection.getByRole("button", { name: "Schema Connection settings" }).click();
    await page.getByRole("dialog").getByLabel("Connection name").fill("Accounts API");
    await page.getByRole("dialog").getByRole("button", { name: "Done" }).click();
    await connection.getByText("Accounts API", { exact: true }).first().waitFor();
    await runCommand(page, "New GraphQL schema");
    await connection.getByText("Untitled GraphQL schema", { exact: true }).first().waitFor();

    const tabs = page.getByRole("tablist", { name: "Open documents" });
    await tabs.getByRole("tab").filter({ hasText: "GQL" }).click();
    await open.click();
    await connection.getByText("Accounts API", { exact: true }).first().waitFor();
    assert.equal(await connection.getByText("Untitled GraphQL schema", { exact: true }).count(), 0);
    assert.match(await tabs.getByRole("tab", { selected: true }).textContent(), /Accounts API/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("draws only the search hits in view of a schema of 1,504 types, and the rest by scrolling", async () => {
    const context = await suite.browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(`${suite.server.url}/workbench`);
    await page.getByRole("button", { name: "Select workspace" }).waitFor();
    await runCommand(page, "New GraphQL schema");
    await page.locator("input[aria-label='Schema file']").setInputFiles({
      name: "wide.graphql",
      mimeType: "text/plain",
      buffer: Buffer.from(wideSdl()),
    });
    await page.getByText("1504 types", { exact: true }).waitFor({ timeout: 60000 });

    await page.locator("input[aria-label='Search types or fields']").fill("field");
    const rows = page.locator("ul[aria-label='Search results'] > li");
    await rows.first().waitFor();
    assert.equal(await rows.first().getAttribute("aria-setsize"), "18000");
    assert.ok((await rows.count()) < 100, `${await rows.count()} rows drawn`);
    // The list scrolls inside the registry, which stays within the window.
    const box = await page.locator("nav[aria-label='Type registry']").boundingBox();
    assert.ok(box.y + box.height <= 900, JSON.stringify(box));
    await page.locator("ul[aria-label='Search results']").evaluate((list) => {
      list.parentElement.scrollTop = list.scrollHeight / 2;
    });
    await page.locator("ul[aria-label='Search results'] > li[aria-posinset='9001']").waitFor();
    assert.ok((await rows.count()) < 100);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("keeps a root field's Create request clear of the list's scrollbar, and pressing it opens the request", async () => {
    const context = await suite.browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(`${suite.server.url}/workbench`);
    await page.getByRole("button", { name: "Select workspace" }).waitFor();
    await runCommand(page, "New GraphQL schema");
    await page.locator("input[aria-label='Schema file']").setInputFiles({
      name: "wide.graphql",
      mimeType: "text/plain",
      buffer: Buffer.from(wideSdl()),
    });
    await page.getByText("1504 types", { exact: true }).waitFor({ timeout: 60000 });

    const create = page.getByRole("button", { name: "Create request for record0", exact: true });
    await create.waitFor();
    // The window's scrollbars lie over the content at the list's right edge, as wide as 13 pixels
    // while the pointer is on them: the button stands left of that.
    const button = await create.boundingBox();
    const list = await create.evaluate((element) => {
      let scroller = element.parentElement;
      while (scroller && getComputedStyle(scroller).overflowY !== "auto") scroller = scroller.parentElement;
      const box = scroller.getBoundingClientRect();
      return { right: box.right, scrolls: scroller.scrollHeight > scroller.clientHeight };
    });
    assert.ok(list.scrolls, "the list of 1,500 root fields scrolls");
    assert.ok(list.right - (button.x + button.width) >= 13, JSON.stringify({ button, list }));

    await create.click();
    const query = page.locator(".cm-content[aria-label='GraphQL query']");
    await query.waitFor();
    assert.match(await query.textContent(), /record0/);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
