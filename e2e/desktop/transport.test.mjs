import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import { openProjectWorkspace, requestFile, sendDocument, waitForWorkbench } from "./workbench-driver.mjs";

// Requests sent from the workbench in the real window, hop by hop through the interface's
// transport and the native start_http, against two loopback servers: what each server was
// sent on every hop, and what the response half and the response store hold afterwards.

const MIB = 1024 * 1024;
const WORKSPACE = "transport";

/** A loopback server that answers from a route table and keeps every request it was sent. */
async function recordingServer() {
  const received = [];
  const routes = new Map();
  const server = createServer((request, response) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      received.push({
        method: request.method,
        url: request.url,
        headers: request.headers,
        body: Buffer.concat(chunks).toString(),
      });
      const route = routes.get(request.url) ?? { status: 404, body: "no route" };
      response.writeHead(route.status ?? 200, route.headers ?? {});
      response.end(route.body ?? "");
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    received,
    route: (url, answer) => routes.set(url, answer),
    /** The requests whose path starts with `prefix`, in arrival order. */
    sent: (prefix) => received.filter((r) => r.url.startsWith(prefix)),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** A body of short lines, `size` bytes long. */
function lines(size) {
  const line = `${"x".repeat(63)}\n`;
  return Buffer.from(line.repeat(Math.ceil(size / line.length)).slice(0, size));
}

describe("the interface's transport in the desktop window", () => {
  let app;
  let home;
  let a;
  let b;

  /** Rows of the response store, all of them or those of one length. */
  function storedBodies(byteLength) {
    const database = path.join(home.data, "app.yorl.desktop", "local-state.sqlite3");
    const where = byteLength === undefined ? "" : ` WHERE byte_length = ${byteLength}`;
    const out = execFileSync("sqlite3", ["-readonly", database, `SELECT count(*) FROM response_contents${where};`], {
      encoding: "utf8",
    });
    return Number(out.trim());
  }

  const send = (name) => sendDocument(app, name);

  before(async () => {
    [a, b] = await Promise.all([recordingServer(), recordingServer()]);
    const text = { "Content-Type": "text/plain" };
    for (let hop = 0; hop < 3; hop++) {
      a.route(`/chain/${hop}`, { status: 302, headers: { Location: `/chain/${hop + 1}` }, body: "moved" });
    }
    a.route("/chain/3", { body: "never reached" });
    a.route("/found", { status: 302, headers: { Location: "/found/end" }, body: "moved" });
    a.route("/found/end", { body: "found" });
    a.route("/temporary", { status: 307, headers: { Location: "/temporary/end" }, body: "moved" });
    a.route("/temporary/end", { body: "kept" });
    a.route("/cross", { status: 302, headers: { Location: `${b.origin}/landing` } });
    b.route("/landing", { headers: text, body: "landed" });
    a.route("/cookie", {
      status: 302,
      headers: { Location: "/cookie/end", "Set-Cookie": "session=hop-one; Path=/" },
    });
    a.route("/cookie/end", { body: "with cookie" });
    a.route("/exactly-one-mib", { headers: text, body: lines(MIB) });
    a.route("/one-byte-less", { headers: text, body: lines(MIB - 1) });
    a.route("/long-line", {
      headers: text,
      body: Buffer.concat([lines(4096), Buffer.alloc(64 * 1024, "y"), lines(4096)]),
    });

    const payload = { type: "text", data: "payload" };
    const files = [
      requestFile("chain", { name: "Chain", url: `${a.origin}/chain/0`, settings: { maxRedirects: 2 } }),
      requestFile("found", { name: "Found", method: "POST", url: `${a.origin}/found`, body: payload }),
      requestFile("temporary", { name: "Temporary", method: "POST", url: `${a.origin}/temporary`, body: payload }),
      requestFile("cross", {
        name: "Cross",
        url: `${a.origin}/cross`,
        tracePropagation: "w3c",
        headers: [
          { name: "Authorization", value: "Bearer secret-token" },
          { name: "X-Api-Key", value: "key-1" },
          { name: "Accept", value: "text/plain" },
        ],
      }),
      requestFile("cross-again", { name: "Cross again", url: `${a.origin}/cross`, tracePropagation: "w3c" }),
      requestFile("cookie", { name: "Cookie", url: `${a.origin}/cookie` }),
      requestFile("exactly-one-mib", { name: "Exactly one MiB", url: `${a.origin}/exactly-one-mib` }),
      requestFile("one-byte-less", { name: "One byte less", url: `${a.origin}/one-byte-less` }),
      requestFile("long-line", { name: "Long line", url: `${a.origin}/long-line` }),
    ];

    home = makeHome();
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
    // A workspace of its own, written as a project folder and opened after a reload. Its one
    // enabled trace integration lets a request that asks for W3C propagation carry it.
    const integration = {
      yorl: 1,
      id: "tracing",
      kind: "integration",
      name: "Tracing",
      provider: "jaeger",
      enabled: true,
      tracing: { propagation: "w3c" },
    };
    const tracing = {
      path: "integrations/tracing.yaml",
      content: `${JSON.stringify(integration, null, 2)}\n`,
      expectedRevision: null,
    };
    await openProjectWorkspace(app, WORKSPACE, "Transport", files, [tracing]);
  });

  after(async () => {
    await app?.close();
    home?.remove();
    await a?.close();
    await b?.close();
  });

  it("three redirects with a maximum of 2 fail after three hops and leave nothing in the response store", async () => {
    assert.equal(storedBodies(), 0);
    assert.deepEqual(await send("Chain"), { error: "Too many redirects (maximum 2)." });
    assert.deepEqual(
      a.sent("/chain/").map((r) => r.url),
      ["/chain/0", "/chain/1", "/chain/2"],
    );
    // Each hop's "moved" body was stored natively and released by the redirect loop.
    assert.equal(storedBodies(), 0);
  });

  it("a 302 answer to a POST is followed with a GET without the body; a 307 keeps method and body", async () => {
    for (const [name, prefix, followed] of [
      ["Found", "/found", { method: "GET", body: "", contentType: undefined }],
      ["Temporary", "/temporary", { method: "POST", body: "payload", contentType: "text/plain" }],
    ]) {
      assert.deepEqual(await send(name), { status: 200, paged: false });
      const [first, second] = a.sent(prefix);
      assert.deepEqual([first.method, first.body, first.headers["content-type"]], ["POST", "payload", "text/plain"]);
      assert.deepEqual(
        { method: second.method, body: second.body, contentType: second.headers["content-type"] },
        followed,
        name,
      );
      assert.equal(second.url, `${prefix}/end`);
    }
  });

  it("a redirect to another port leaves credentials and trace context behind", async () => {
    assert.deepEqual(await send("Cross"), { status: 200, paged: false });
    const [first] = a.sent("/cross");
    const [landing] = b.sent("/landing");
    assert.equal(first.headers.authorization, "Bearer secret-token");
    assert.equal(first.headers["x-api-key"], "key-1");
    // The first hop carried the trace context the native transport injected for the page.
    assert.match(first.headers.traceparent ?? "", /^00-[0-9a-f]{32}-[0-9a-f]{16}-01$/);
    for (const name of ["authorization", "x-api-key", "cookie", "traceparent", "tracestate", "b3"]) {
      assert.equal(landing.headers[name], undefined, `${name} reached the other port`);
    }
    assert.equal(landing.headers.accept, "text/plain");

    // Each send gets trace and span ids of its own.
    assert.deepEqual(await send("Cross again"), { status: 200, paged: false });
    const again = a.sent("/cross")[1];
    assert.match(again.headers.traceparent ?? "", /^00-[0-9a-f]{32}-[0-9a-f]{16}-01$/);
    assert.notEqual(again.headers.traceparent.slice(3, 35), first.headers.traceparent.slice(3, 35));
    assert.equal(b.sent("/landing")[1].headers.traceparent, undefined);
  });

  it("requests that do not ask for tracing carry no trace context", async () => {
    for (const request of a.received.filter((r) => !r.url.startsWith("/cross"))) {
      assert.equal(request.headers.traceparent, undefined, request.url);
    }
  });

  it("a cookie set by the first hop is sent on the second", async () => {
    assert.deepEqual(await send("Cookie"), { status: 200, paged: false });
    const [first, second] = a.sent("/cookie");
    assert.equal(first.headers.cookie, undefined);
    assert.equal(second.url, "/cookie/end");
    assert.equal(second.headers.cookie, "session=hop-one");
  });

  it("an answer of 1 MiB stays in the response store and is paged; one byte less is read into the page", async () => {
    assert.deepEqual(await send("Exactly one MiB"), { status: 200, paged: true });
    assert.equal(storedBodies(MIB), 1);
    assert.deepEqual(await send("One byte less"), { status: 200, paged: false });
    const shown = await app.waitFor(
      () =>
        app.execute(
          `const text = document.querySelector('section[aria-label="HTTP response"] [role=tabpanel]')?.textContent ?? "";
           return text.includes("xxxxxxxx") ? text.length : 0;`,
        ),
      { what: "the inline body" },
    );
    assert.ok(shown > 0);
  });

  it("a small answer with a line of 64 KiB stays in the response store and is paged", async () => {
    assert.deepEqual(await send("Long line"), { status: 200, paged: true });
  });
});
