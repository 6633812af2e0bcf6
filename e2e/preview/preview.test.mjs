import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";
import { previewPerSuite } from "../lib/preview.mjs";
import { ROOT } from "../lib/webdriver.mjs";

describe("browser preview", () => {
  const suite = previewPerSuite();

  it("boots the built interface outside the desktop shell", async () => {
    const page = await suite.browser.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(`${suite.server.url}/`);
    await page.getByRole("heading", { name: "Yorl" }).waitFor();
    assert.equal(new URL(page.url()).pathname, "/workbench");
    await page.goto(`${suite.server.url}/no/such/page`);
    await page.getByRole("heading", { name: "Yorl" }).waitFor();
    assert.equal(new URL(page.url()).pathname, "/workbench");
    assert.equal(await page.getByTestId("app-status").textContent(), "Browser preview");
    assert.equal(await page.evaluate(() => "__YORL_SHELL__" in window), false);
    assert.equal(await page.title(), "Yorl core commercial");
    assert.deepEqual(errors, []);
    const artifacts = path.join(ROOT, "build", "e2e-artifacts");
    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({
      path: path.join(artifacts, "browser-preview.png"),
    });
    await page.close();
  });
});
