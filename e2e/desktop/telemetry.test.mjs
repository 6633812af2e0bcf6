import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { appPerSuite } from "../lib/webdriver.mjs";

// Only questions that send nothing anywhere: an undecided user's status, an activity report
// and a refused argument. Agreeing or declining would post to the analytics service.
describe("usage statistics in the desktop shell", () => {
  const suite = appPerSuite();

  it("answer the main window's page before anyone has decided", async () => {
    assert.deepEqual(await suite.app.invokeFromPage("plugin:yorl-telemetry|status", {}), {
      ok: true,
      status: 200,
      body: { configured: true, consent: null, installation_id: null },
    });
    assert.deepEqual(await suite.app.invokeFromPage("plugin:yorl-telemetry|activity", {}), {
      ok: true,
      status: 200,
      body: null,
    });
    const refused = await suite.app.invokeFromPage("plugin:yorl-telemetry|set_consent", {
      enabled: "yes",
    });
    assert.equal(refused.status, 400);
    assert.match(refused.body, /^invalid args `enabled` for command `set_consent`/);
  });
});
