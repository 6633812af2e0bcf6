import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { operationOf, spanId, startFakeJaeger } from "../lib/fake-jaeger.mjs";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import { startTargetService, TRACEPARENT } from "../lib/target-service.mjs";
import { chooseTab, fillField, press, pressWhenShown, shownOutcome, waitForWorkbench } from "./workbench-driver.mjs";

describe("the trace of a sent request, against a Jaeger query service on loopback", () => {
  let home;
  let app;
  let jaeger;
  let target;

  before(async () => {
    jaeger = await startFakeJaeger({ spans: 1200 });
    target = await startTargetService({
      path: "/checkout",
      jaegers: [jaeger],
      body: JSON.stringify({ ordered: true }),
    });
    home = makeHome();
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
  });

  after(async () => {
    await app?.close();
    await target?.close();
    await jaeger?.close();
    home?.remove();
  });

  /** Clicks the first button inside `scope` whose visible text starts with `text`. */
  async function clickText(scope, text) {
    await app.waitFor(
      () =>
        app.execute(
          `const scope = document.querySelector(arguments[0]);
           const button = scope && [...scope.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith(arguments[1]) && !b.disabled);
           if (!button) return false;
           button.click();
           return true;`,
          [scope, text],
        ),
      { what: `the button "${text}" in ${scope}` },
    );
  }

  /** What the Trace tab shows: its status line, alert, statistics, span rows and the inspector. */
  const traceView = () =>
    app.execute(
      `const panel = document.querySelector("section[aria-label='Trace lookup']");
       if (!panel) return null;
       const statistics = {};
       for (const figure of panel.querySelectorAll("[aria-label='Trace statistics'] > div")) {
         const [label, value] = figure.querySelectorAll("span");
         statistics[label.textContent] = value.textContent;
       }
       const inspector = panel.querySelector("aside[aria-label='Span details']");
       const details = (title) => {
         const section = inspector?.querySelector("section[aria-label='" + title + "']");
         if (!section) return null;
         const out = {};
         for (const pair of section.querySelectorAll("dl > div")) {
           out[pair.querySelector("dt").textContent] = pair.querySelector("dd").textContent;
         }
         return out;
       };
       return {
         status: panel.querySelector("[role=status]")?.textContent ?? null,
         alert: panel.querySelector("[role=alert]")?.textContent ?? null,
         statistics,
         rows: [...panel.querySelectorAll("[role=tree][aria-label='Trace spans'] [role=treeitem]")].map((row) => ({
           level: Number(row.getAttribute("aria-level")),
           text: row.textContent,
           selected: row.getAttribute("aria-selected") === "true",
           expanded: row.getAttribute("aria-expanded"),
         })),
         inspector: inspector
           ? {
               operation: inspector.querySelector("h3")?.textContent ?? "",
               service: inspector.querySelector("h3")?.previousElementSibling?.textContent ?? "",
               identity: details("Identity"),
               attributes: details("Attributes"),
             }
           : null,
       };`,
    );

  it("adds the integration from the catalogue, sends a traced request and explores its 1,200 spans", async () => {
    // Workspace settings → Integrations → Add integration → Jaeger.
    await press(app, "Select workspace");
    await pressWhenShown(app, "Workspace settings");
    await app.waitFor(
      () => app.execute(`return document.querySelector("[role=tablist][aria-label='Workspace settings']") !== null;`),
      { what: "the workspace settings" },
    );
    await chooseTab(app, "Workspace settings", "Integrations");
    await pressWhenShown(app, "Add integration");
    await clickText("dialog[open]", "Jaeger");
    await app.waitFor(
      () =>
        app.execute(
          `return document.querySelector("dialog[open] input[aria-label='Integration endpoint URL']") !== null;`,
        ),
      { what: "the Jaeger settings form" },
    );
    await fillField(app, "Integration name", "Local traces");
    await fillField(app, "Integration endpoint URL", jaeger.url);
    await pressWhenShown(app, "Save integration");
    await app.waitFor(
      () =>
        app.execute(
          `return document.querySelector("dialog[open]") === null &&
             [...document.querySelectorAll("button")].some((b) => b.getAttribute("aria-label") === "Edit Local traces");`,
        ),
      { what: "the saved integration in the list" },
    );

    // A new request to the target, with tracing switched on in its settings.
    await press(app, "New HTTP request");
    await app.waitFor(
      () => app.execute(`return document.querySelector("input[aria-label='Request URL']")?.value === "";`),
      { what: "the new request's composer" },
    );
    await fillField(app, "Request URL", target.url);
    await chooseTab(app, "Request options", "Settings");
    const tracing = "[role=switch][aria-label='Enable tracing for this request']";
    await app
      .waitFor(
        () =>
          app.execute(
            `const toggle = document.querySelector(arguments[0]);
           if (!toggle || toggle.disabled) return false;
           if (toggle.getAttribute("aria-checked") !== "true") toggle.click();
           return document.querySelector(arguments[0]).getAttribute("aria-checked") === "true";`,
            [tracing],
          ),
        { what: "tracing switched on for the request" },
      )
      .catch(async (error) => {
        const shown = await app.execute(
          `return document.querySelector("section[aria-label='Tracing']")?.outerHTML ?? null;`,
        );
        throw new Error(`${error.message}; the settings show ${shown}`);
      });
    assert.match(
      await app.execute(`return document.querySelector("section[aria-label='Tracing']").textContent;`),
      /Local traces/,
    );

    await press(app, "Send");
    const outcome = await app.waitFor(
      async () => {
        const shown = await shownOutcome(app);
        return shown && target.traceparents.length > 0 ? shown : null;
      },
      { what: "the response of the traced send", timeout: 30000 },
    );
    assert.equal(outcome.status, 200);
    assert.equal(target.traceparents.length, 1);
    const [, traceId] = TRACEPARENT.exec(target.traceparents[0]) ?? [];
    assert.ok(traceId, `the target received a traceparent: ${target.traceparents[0]}`);

    // Every status line the lookup shows, recorded from before the Trace tab opens.
    await app.execute(
      `window.__traceStatusLines = [];
       const record = () => {
         const line = document.querySelector("section[aria-label='Trace lookup'] [role=status]")?.textContent;
         if (line && window.__traceStatusLines.at(-1) !== line) window.__traceStatusLines.push(line);
       };
       window.__traceStatusObserver?.disconnect();
       window.__traceStatusObserver = new MutationObserver(record);
       window.__traceStatusObserver.observe(document.body, { subtree: true, childList: true, characterData: true });
       return true;`,
    );
    await chooseTab(app, "Response details", "Trace");
    const loaded = await app.waitFor(
      async () => {
        const view = await traceView();
        if (view?.alert) throw new Error(`the lookup failed: ${view.alert}`);
        return view && view.status === null && view.statistics["Total Spans"] !== undefined ? view : null;
      },
      { what: "the loaded trace", timeout: 30000 },
    );

    // The lookup asked the service for exactly the trace the request carried, once.
    const lookups = jaeger.requests.filter((request) => request.path.startsWith("/api/v3/traces/"));
    assert.deepEqual(
      lookups.map((request) => [request.method, request.path]),
      [["GET", `/api/v3/traces/${traceId}`]],
    );

    // All 1,200 spans arrived, page by page: the status line counted them in.
    assert.equal(loaded.statistics["Total Spans"], "1200");
    assert.equal(loaded.statistics.Services, "4");
    assert.equal(loaded.statistics.Depth, "6");
    const lines = await app.execute(`return window.__traceStatusLines;`);
    const progress = lines
      .map((line) => /^Loading spans… (\d+) \/ (\d+)$/.exec(line))
      .filter(Boolean)
      .map((match) => [Number(match[1]), Number(match[2])]);
    assert.ok(progress.length >= 1, `a progress line while loading: ${JSON.stringify(lines)}`);
    for (const [count, total] of progress) {
      assert.equal(total, 1200);
      assert.ok(count > 0 && count < 1200, `a partial page count: ${count}`);
    }
    // The tree starts at the root, its children one level in; a virtualised list shows a window of it.
    assert.equal(loaded.rows[0].level, 1);
    assert.match(loaded.rows[0].text, new RegExp(`^gateway${operationOf(0)}`));
    assert.equal(loaded.rows[0].expanded, "true");
    assert.equal(loaded.rows[1].level, 2);
    assert.match(loaded.rows[1].text, /checkout/);
    assert.ok(loaded.rows.length < 200, `only the rows in view are drawn: ${loaded.rows.length}`);

    // Find a deep span by name: the counter names the one match and its row is scrolled into view.
    await press(app, "Find in trace");
    await app.waitFor(
      () => app.execute(`return document.querySelector("input[aria-label='Find in response']") !== null;`),
      {
        what: "the find bar",
      },
    );
    const wanted = 1150;
    await fillField(app, "Find in response", operationOf(wanted));
    await app.waitFor(
      () =>
        app.execute(
          `return [...document.querySelectorAll("[aria-live=polite]")].some((c) => c.textContent === "1/1");`,
        ),
      { what: "one match counted" },
    );
    await app.waitFor(async () => (await traceView()).rows.some((row) => row.text.includes(operationOf(wanted))), {
      what: `the row of ${operationOf(wanted)} in view`,
    });

    // The inspector of that span: its service, identity and attributes.
    await pressWhenShown(app, `Inspect ${operationOf(wanted)}`);
    const inspected = await app.waitFor(async () => (await traceView()).inspector, { what: "the span inspector" });
    assert.equal(inspected.operation, operationOf(wanted));
    assert.equal(inspected.service, "checkout");
    assert.deepEqual(inspected.identity, {
      "Span ID": spanId(wanted),
      "Parent span": spanId(Math.floor((wanted - 1) / 4)),
    });
    assert.equal(inspected.attributes["span.index"], String(wanted));
    assert.equal(inspected.attributes["http.route"], `/step/${wanted}`);
    assert.equal(inspected.attributes["service.name"], "checkout");
    assert.ok((await traceView()).rows.find((row) => row.text.includes(operationOf(wanted))).selected);

    // Still one lookup at the service: the pages after the first came from the fetched trace.
    assert.equal(jaeger.requests.filter((request) => request.path.startsWith("/api/v3/traces/")).length, 1);
  });
});
