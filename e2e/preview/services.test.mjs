// The browser preview's services object in Chromium: chosen outside the desktop shell, it
// refuses native-only work with the sentences users read, keeps secrets in IndexedDB, and
// never opens a link that fails the external-link check.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchChromium, serveBundledEntry } from "../lib/preview.mjs";

describe("browser preview services", () => {
  let server;
  let browser;

  before(async () => {
    server = await serveBundledEntry("services");
    browser = await launchChromium();
  });

  after(async () => {
    await browser?.close();
    await server?.close();
  });

  it("refuses native-only work with its sentences and keeps secrets in the browser", async () => {
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(server.url);
    await page.waitForSelector("body[data-ready=true]", { state: "attached" });
    const facts = await page.evaluate(async () => {
      const s = globalThis.yorlServices;
      const reason = (promise) =>
        promise.then(
          () => "resolved",
          (error) => error.message,
        );
      const opened = [];
      window.open = (...args) => (opened.push(args), null);
      let media;
      try {
        s.responseContent.mediaUrl({ id: "x" });
      } catch (error) {
        media = error.message;
      }
      await s.secureStore.set("yorl/e2e/token", "s3cret");
      return {
        runtime: s.runtime,
        frozen: Object.isFrozen(s),
        stage: await reason(s.requestBodies.stage(new File(["x"], "a.txt"))),
        inspect: await reason(s.responseContent.inspect({ id: "x" })),
        oauth: await reason(s.oauthCallback.authorize({})),
        imports: await reason(s.imports.normalize({}, "w")),
        choose: await reason(s.importDialog.choosePath(false)),
        integrations: await s.observability.integrations("w"),
        media,
        refusedLink: await reason(s.workspaceShell.openExternalUrl("javascript:alert(1)")),
        openedLink: await reason(s.workspaceShell.openExternalUrl("https://example.com/docs")),
        opened,
        secret: await s.credentialResolver.resolve({
          kind: "secret",
          ref: "yorl/e2e/token",
        }),
        hasVersion: "version" in s.lifecycle,
      };
    });
    assert.deepEqual(facts.runtime, { kind: "browser", os: "other" });
    assert.equal(facts.frozen, true);
    assert.equal(facts.stage, "Native request body handles are unavailable in the browser.");
    assert.equal(facts.inspect, "Response content handles are not available before Phase 5.");
    assert.equal(facts.oauth, "Open Yorl desktop to authorize using the system browser.");
    assert.equal(facts.imports, "Workspace import requires the desktop application.");
    assert.equal(
      facts.choose,
      "Workspace file selection requires the desktop application. Drag a local file into this dialog instead.",
    );
    assert.deepEqual(facts.integrations, []);
    assert.equal(facts.media, "Native media handles are unavailable in the browser.");
    assert.equal(facts.refusedLink, "The provider browser URL must use HTTP or HTTPS without embedded credentials.");
    assert.equal(facts.openedLink, "resolved");
    assert.deepEqual(facts.opened, [["https://example.com/docs", "_blank", "noopener,noreferrer"]]);
    assert.equal(facts.secret, "s3cret");
    assert.equal(facts.hasVersion, false);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
