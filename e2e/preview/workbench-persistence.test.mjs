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
    const list = page.getByTestId("workspaces");
    await list.getByText("Personal").waitFor();
    await page.getByRole("button", { name: "New workspace" }).click();
    await page.getByRole("button", { name: "New request" }).click();
    await list.getByText("Request 1").waitFor();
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
    await list.getByText("Request 1").waitFor();
    const shown = await page.$$eval("[data-workspace-id]", (items) =>
      items.map((item) => [item.querySelector("span").textContent, item.dataset.active === "true"]),
    );
    assert.deepEqual(shown, [
      ["Personal", false],
      ["Workspace 2", true],
    ]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
