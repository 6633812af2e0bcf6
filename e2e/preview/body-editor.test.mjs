import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { previewPerSuite } from "../lib/preview.mjs";

describe("the request body editor in Chromium", () => {
  const suite = previewPerSuite();

  async function openWorkbench() {
    const context = await suite.browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(`${suite.server.url}/workbench`);
    await page.getByRole("button", { name: "Select workspace" }).waitFor();
    return { page, close: () => context.close() };
  }

  /** A workspace variable, saved through the variables tab as a user would. */
  async function addWorkspaceVariable(page, name, value) {
    await page.getByRole("button", { name: "Open variables" }).click();
    await page.getByRole("navigation", { name: "Variable scopes" }).getByRole("button", { name: "Workspace" }).click();
    await page.getByRole("button", { name: "Variable", exact: true }).click();
    const panel = page.getByRole("region", { name: "Variable definition" });
    await panel.getByLabel("Name").first().fill(name);
    await panel.getByLabel("Value").first().fill(value);
    await panel.getByRole("button", { name: /Save changes/ }).click();
    await page.locator("[data-variable-id]").first().waitFor();
  }

  /** The open completion list's options, once it shows the one awaited. */
  async function completions(page, awaited) {
    const list = page.locator(".cm-tooltip-autocomplete");
    await list.getByRole("option", { name: awaited }).waitFor();
    return list.getByRole("option").allTextContents();
  }

  it("completes a {{variable}} in a JSON body and offers to create a missing one", async () => {
    const { page, close } = await openWorkbench();
    await page.getByRole("button", { name: "New HTTP request", exact: true }).first().click();
    await addWorkspaceVariable(page, "baseUrl", "https://api.test");
    await page.getByRole("tablist", { name: "Open documents" }).getByRole("tab").first().click();

    await page.getByRole("tab", { name: "Body" }).click();
    await page.getByRole("tablist", { name: "Body format" }).getByRole("tab", { name: "JSON" }).click();
    const editor = page.getByRole("textbox", { name: "JSON request body" });
    await editor.click();
    await page.keyboard.type('{"url": "{{bas', { delay: 30 });
    const offered = await completions(page, "baseUrl");
    assert.ok(offered[0].startsWith("baseUrl"), `first offered: ${offered[0]}`);
    assert.ok(
      offered.some((text) => text.startsWith("Create environment variable “bas”")),
      offered.join(" | "),
    );
    await page.keyboard.press("Enter");
    assert.match(await editor.textContent(), /"url": "\{\{baseUrl\}\}"/);
    // The template is marked as one, and a pointer resting on it says what it stands for.
    const template = editor.locator(".cm-template-variable").first();
    assert.equal(await template.textContent(), "{{baseUrl}}");
    await template.hover();
    const hover = page.locator(".ui-graphql-hover");
    await hover.waitFor();
    assert.match(await hover.textContent(), /Static variable/);
    assert.match(await hover.textContent(), /https:\/\/api\.test/);
    assert.equal(await hover.getByRole("button", { name: "Go to definition" }).count(), 1);
    await editor.click();

    // A name no variable has: the list offers to create it, and choosing that opens its draft.
    await page.keyboard.press("End");
    await page.keyboard.type(', "region": "{{regio', { delay: 30 });
    const missing = await completions(page, "Create environment variable “regio”");
    assert.ok(
      missing.some((text) => text.startsWith("Create dynamic variable “regio”")),
      missing.join(" | "),
    );
    await page
      .locator(".cm-tooltip-autocomplete")
      .getByRole("option", { name: "Create environment variable “regio”" })
      .click();
    const draft = page.getByRole("region", { name: "Variable definition" });
    assert.equal(await draft.getByLabel("Name").first().inputValue(), "regio");
    await close();
  });
});
