import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { previewPerSuite } from "../lib/preview.mjs";

/** The horizontal extent of an element on the page. */
const extent = (locator) =>
  locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    return { left: box.left, right: box.right };
  });

describe("workbench layout in Chromium", () => {
  const suite = previewPerSuite();

  async function openWorkbench() {
    const context = await suite.browser.newContext({ viewport: { width: 1280, height: 720 } });
    const page = await context.newPage();
    await page.goto(`${suite.server.url}/workbench`);
    await page.getByRole("button", { name: "Select workspace" }).waitFor();
    return { page, close: () => context.close() };
  }

  it("reaches the first and the last of more tabs than fit, by the scroll buttons, the wheel and the keyboard", async () => {
    const { page, close } = await openWorkbench();
    const strip = page.getByRole("tablist", { name: "Open documents" });
    const tabs = strip.getByRole("tab");
    const left = page.getByRole("button", { name: "Scroll tabs left" });
    const right = page.getByRole("button", { name: "Scroll tabs right" });
    const newRequest = page.getByRole("button", { name: "New HTTP request", exact: true }).first();
    // A few tabs fit: no scroll buttons take room from them.
    await newRequest.click();
    await newRequest.click();
    assert.equal(await left.count(), 0);
    for (let opened = 0; opened < 12; opened += 1) await newRequest.click();
    const last = (await tabs.count()) - 1;
    assert.ok(last >= 13, `only ${last + 1} tabs`);

    const shown = async (index) => {
      const [tab, visible] = [await extent(tabs.nth(index).locator("..")), await extent(strip)];
      return tab.left >= visible.left - 0.5 && tab.right <= visible.right + 0.5;
    };
    // The newest tab is selected and wholly in view; the strip can go back but no further on.
    assert.equal(await tabs.nth(last).getAttribute("aria-selected"), "true");
    assert.equal(await shown(last), true);
    assert.equal(await shown(0), false);
    assert.equal(await left.isEnabled(), true);
    assert.equal(await right.isEnabled(), false);

    // The pointer reaches the first tab with the left button, one step at a time.
    for (let step = 0; step < 20 && (await left.isEnabled()); step += 1) await left.click();
    assert.equal(await shown(0), true);
    assert.equal(await right.isEnabled(), true);
    // A vertical wheel turn over the strip moves it sideways.
    await strip.hover();
    await page.mouse.wheel(0, 10_000);
    await page.waitForFunction(() => {
      const list = document.querySelector("[aria-label='Open documents']");
      return list.scrollLeft + list.clientWidth >= list.scrollWidth - 1;
    });
    assert.equal(await shown(last), true);
    assert.equal(await right.isEnabled(), false);

    // The keyboard: Home selects the first tab and brings it into view, End the last.
    await tabs.nth(last).focus();
    await page.keyboard.press("Home");
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-selected") === "true");
    assert.equal(await tabs.nth(0).getAttribute("aria-selected"), "true");
    assert.equal(await shown(0), true);
    await page.keyboard.press("End");
    await page.waitForFunction(
      () =>
        document.activeElement?.textContent !== "" && document.activeElement?.getAttribute("aria-selected") === "true",
    );
    assert.equal(await tabs.nth(last).getAttribute("aria-selected"), "true");
    assert.equal(await shown(last), true);
    await close();
  });

  it("opens again with more tabs than fit: the buttons show and the selected tab is in view", async () => {
    const { page, close } = await openWorkbench();
    const newRequest = page.getByRole("button", { name: "New HTTP request", exact: true }).first();
    for (let opened = 0; opened < 14; opened += 1) await newRequest.click();
    const strip = page.getByRole("tablist", { name: "Open documents" });
    const selected = strip.locator("[role=tab][aria-selected=true]");
    const title = await selected.textContent();
    // The page opens from what was saved: the last edit is in the preview's database first.
    await page.getByRole("region", { name: "Workspace" }).and(page.locator("[aria-busy=false]")).waitFor();
    await page.reload();
    await page.getByRole("button", { name: "Select workspace" }).waitFor();
    const left = page.getByRole("button", { name: "Scroll tabs left" });
    await left.waitFor();
    assert.equal(await selected.textContent(), title);
    await page.waitForFunction(() => {
      const list = document.querySelector("[aria-label='Open documents']");
      const tab = list.querySelector("[role=tab][aria-selected=true]").parentElement.getBoundingClientRect();
      const box = list.getBoundingClientRect();
      return tab.left >= box.left - 0.5 && tab.right <= box.right + 0.5;
    });
    assert.equal(await left.isEnabled(), true);
    await close();
  });

  it("keeps the buttons of a variable's definition inside its panel", async () => {
    const { page, close } = await openWorkbench();
    await page.getByRole("button", { name: "Open variables" }).click();
    await page.getByRole("navigation", { name: "Variable scopes" }).getByRole("button", { name: "Workspace" }).click();
    await page.getByRole("button", { name: "Variable", exact: true }).click();
    const panel = page.getByRole("region", { name: "Variable definition" });
    await panel.getByLabel("Name").first().fill("token");
    await panel.getByRole("button", { name: /Save changes/ }).click();
    // A saved variable's definition has the most buttons: delete, cancel and save.
    await page.locator("[data-variable-id]").first().click();
    await panel.getByLabel("Name").first().fill("renamed_token");
    // The footer spans the panel inside its padding.
    const inside = await extent(panel.locator("footer"));
    for (const name of [/Delete variable/, /Cancel/, /Save changes/]) {
      const button = await extent(panel.getByRole("button", { name }));
      assert.ok(
        button.left >= inside.left && button.right <= inside.right,
        `${name} lies at ${JSON.stringify(button)}, outside the panel at ${JSON.stringify(inside)}`,
      );
    }
    await close();
  });
});
