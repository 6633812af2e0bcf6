import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { makeHome, startShown } from "../lib/webdriver.mjs";
import { seedBodies } from "./content-seed.mjs";

// The long operations on stored bodies, in the real window, through the page's command
// bridge as the interface's response-content service calls them: a query cannot read files,
// a runaway query is refused and leaves the worker answering, and a running search stops on
// its cancel.
describe("content operations stay bounded and cancellable", () => {
  let app;
  let home;
  let small;
  let nested;
  let letters;

  const ab = Buffer.alloc(8 << 20);
  let seed = 42;
  for (let i = 0; i < ab.length; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    ab[i] = seed & 0x10000 ? 0x61 : 0x62;
  }
  const nestedBytes = Buffer.from("[".repeat(128) + "]".repeat(128));
  const smallBytes = Buffer.from(
    JSON.stringify({ items: [{ id: 1 }, { id: 2 }] }),
  );

  before(async () => {
    home = makeHome();
    [small, nested, letters] = seedBodies(home, [
      { bytes: smallBytes, mediaType: "application/json" },
      { bytes: nestedBytes, mediaType: "application/json" },
      { bytes: ab, mediaType: "text/plain" },
    ]);
    app = await startShown(home);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  const reference = (id, bytes, mediaType) => ({
    id,
    byteLength: bytes.length,
    mediaType,
    complete: true,
  });
  const query = (operationId, id, bytes, language, expression) =>
    app.invokeFromPage("response_content_query", {
      operationId,
      reference: reference(id, bytes, "application/json"),
      request: { language, expression },
    });

  it("refuses the import form of a jq query, with its search metadata", async () => {
    for (const [n, expression] of [
      'import "etc/passwd" as $d {search: "/"}; $d',
      'include "etc/x" {search: "/"}; .',
      '"etc/x" | modulemeta',
    ].entries()) {
      const answer = await query(
        `jq-import-${n}`,
        small,
        smallBytes,
        "jq",
        expression,
      );
      assert.deepEqual(answer, {
        ok: false,
        status: 400,
        body: "Invalid jq expression: module loading is not supported",
      });
    }
    const fine = await query("jq-fine", small, smallBytes, "jq", ".items[].id");
    assert.deepEqual(fine.body, { kind: "value", value: [1, 2] });
  });

  it("refuses repeated descendant steps within seconds and answers the next call", async () => {
    const started = Date.now();
    const answer = await query(
      "descend",
      nested,
      nestedBytes,
      "jsonpath",
      "$..*..*..*..*",
    );
    assert.deepEqual(answer, {
      ok: false,
      status: 400,
      body: "Response query result exceeds the 128 MiB output limit",
    });
    assert.ok(
      Date.now() - started < 5000,
      `refused after ${Date.now() - started} ms`,
    );
    const next = await query(
      "after-descend",
      small,
      smallBytes,
      "jsonpath",
      "$.items[1].id",
    );
    assert.deepEqual(next.body, { kind: "value", value: 2 });
  });

  it("cancels a running regular-expression search within a second", async () => {
    const outcome = await app.executeAsync(
      `const [ref, done] = arguments;
       const post = (command, args) => fetch("ipc://localhost/" + command, {
         method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify(args),
       }).then(async (r) => ({ ok: r.ok, body: await r.json().catch(() => null) }));
       const search = post("response_content_search", {
         operationId: "slow-search", reference: ref,
         query: { text: "a[ab]{400}c", caseSensitive: true, regularExpression: true },
       });
       let cancelledAt = 0;
       setTimeout(() => { cancelledAt = Date.now(); post("cancel_response_content_operation", { operationId: "slow-search" }); }, 700);
       search.then((answer) => done({ answer, waited: Date.now() - cancelledAt, cancelledAt }),
                   (e) => done({ error: String(e) }));`,
      [reference(letters, ab, "text/plain")],
    );
    assert.ok(
      outcome.cancelledAt > 0,
      `the search answered before its cancel: ${JSON.stringify(outcome)}`,
    );
    assert.deepEqual(outcome.answer, {
      ok: false,
      body: "Response content operation cancelled",
    });
    assert.ok(
      outcome.waited < 1000,
      `answered ${outcome.waited} ms after the cancel`,
    );
    // The worker answers the next call.
    const next = await app.invokeFromPage("response_content_search", {
      operationId: "after-cancel",
      reference: reference(small, smallBytes, "application/json"),
      query: { text: "ID" },
    });
    assert.equal(next.ok, true);
    assert.equal(next.body.totalKnown, 2);
  });
});
