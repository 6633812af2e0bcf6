import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { previewPerSuite } from "../lib/preview.mjs";

describe("browser preview workspaces", () => {
  const suite = previewPerSuite();

  it("keeps a new workspace and request in the preview's database across page loads", async () => {
    const context = await suite.browser.newContext();
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(`${suite.server.url}/workbench`);
    const tree = page.getByTestId("document-tree");
    const selector = page.getByRole("button", { name: "Select workspace" });
    await selector.click();
    await page.getByRole("button", { name: "New workspace" }).click();
    await page.getByRole("menuitem", { name: "New empty" }).click();
    await page.getByLabel("Workspace name").fill("Workspace 2");
    await page.getByRole("dialog").getByRole("button", { name: "Save", exact: true }).click();
    await page.getByRole("button", { name: "New HTTP request", exact: true }).first().click();
    await page
      .getByRole("tablist", { name: "Open documents" })
      .locator("..")
      .getByRole("button", { name: "Save document", exact: true })
      .click();
    await page.getByLabel("Document name").fill("Request 1");
    await page.getByRole("dialog").getByRole("button", { name: "Save", exact: true }).click();
    await tree.getByText("Request 1").waitFor();
    // Autosave runs 180 ms after the last change; then the project is in IndexedDB.
    await page.waitForFunction(
      () =>
        new Promise((resolve) => {
          const open = indexedDB.open("yorl-preview-v2", 1);
          open.onsuccess = () => {
            const get = open.result.transaction("app", "readonly").objectStore("app").get("workspaces");
            get.onsuccess = () => {
              open.result.close();
              resolve(Array.isArray(get.result) && get.result.length === 2);
            };
          };
          open.onerror = () => resolve(false);
        }),
      undefined,
      { polling: 100 },
    );
    await page.waitForTimeout(500);

    await page.reload();
    await tree.getByText("Request 1").waitFor();
    await selector.click();
    const shown = await page
      .getByRole("dialog", { name: "Workspaces" })
      .locator("[data-workspace-id]")
      .evaluateAll((rows) => rows.map((row) => [row.textContent, row.getAttribute("aria-pressed") === "true"]));
    assert.deepEqual(shown, [
      ["Personal", false],
      ["Workspace 2", true],
    ]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
