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

  /**
   * Notes in the page when a completion list opens. The editor leaves keys to the text while a list
   * is still being worked out for the last key (it is drawn disabled) and for the first 75 ms a
   * list is open, so that a key meant for the text is not taken by a list that has just appeared:
   * Enter pressed then breaks the line. A test that accepts with the keyboard waits for both.
   */
  async function watchCompletionLists(page) {
    await page.evaluate(() => {
      new MutationObserver(() => {
        const list = document.querySelector(".cm-tooltip-autocomplete");
        if (list && !list.dataset.openedAt) list.dataset.openedAt = String(performance.now());
      }).observe(document.body, { childList: true, subtree: true });
    });
  }
  async function listTakesKeys(page) {
    await page.waitForFunction(() => {
      const list = document.querySelector(".cm-tooltip-autocomplete");
      return (
        list !== null &&
        !list.classList.contains("cm-tooltip-autocomplete-disabled") &&
        performance.now() - Number(list.dataset.openedAt ?? Infinity) > 150
      );
    });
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
    await watchCompletionLists(page);
    await page.keyboard.type('{"url": "{{bas', { delay: 30 });
    // The list for the whole name typed, ready for the key that accepts it.
    await completions(page, "Create environment variable “bas”");
    await listTakesKeys(page);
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
