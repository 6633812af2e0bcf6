import assert from "node:assert/strict";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startOAuthProvider } from "../lib/oauth-provider.mjs";
import { makeHome, startApp } from "../lib/webdriver.mjs";
import {
  answerDialog,
  chooseTab,
  fillField,
  openDocument,
  press,
  shownOutcome,
  shownTree,
  waitForWorkbench,
} from "./workbench-driver.mjs";

/** A service that answers every request and records the Authorization header it came with. */
async function startTarget() {
  const authorizations = [];
  const server = createServer((request, response) => {
    authorizations.push(request.headers.authorization ?? null);
    request.resume();
    response.writeHead(200, { "Content-Type": "application/json" });
    response.end("{}");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/orders`,
    authorizations,
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

/** The project file below `folder` whose text holds `text`. */
function fileHolding(folder, text) {
  const files = readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith(".yaml"))
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
  return files.find((file) => readFileSync(file, "utf8").includes(text));
}

describe("a request's own client secret and a token URL changed on disk while the app was closed", () => {
  let home;
  let app;
  let saved;
  let moved;
  let target;

  before(async () => {
    saved = await startOAuthProvider();
    moved = await startOAuthProvider();
    target = await startTarget();
    home = makeHome();
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
  });

  after(async () => {
    await app?.close();
    await saved?.close();
    await moved?.close();
    await target?.close();
    home?.remove();
  });

  const running = () =>
    app.execute(
      `return [...document.querySelectorAll("button")].some((b) => (b.getAttribute("aria-label") ?? "").startsWith("Request running"));`,
    );
  /** Presses Send and answers the outcome once the send is done and `reached()` holds. */
  const send = async (reached = () => true) => {
    await press(app, "Send");
    await app.waitFor(reached, { what: "the send's effect", timeout: 30000 });
    await app.waitFor(async () => !(await running()) && (await shownOutcome(app)) !== null, {
      what: "the outcome of the send",
      timeout: 30000,
    });
    return shownOutcome(app);
  };

  it("sends nothing to the new token URL, names both, and sends there once the user confirms it", async () => {
    // The request with its own client credentials, saved: its client secret is bound to where it goes.
    await press(app, "New HTTP request");
    await app.waitFor(
      () => app.execute(`return document.querySelector("input[aria-label='Request URL']")?.value === "";`),
      { what: "the new request's composer" },
    );
    await fillField(app, "Request URL", target.url);
    await chooseTab(app, "Request options", "Auth");
    await chooseTab(app, "Authentication type", "OAuth 2.0");
    await fillField(app, "Token URL", saved.tokenUrl);
    await fillField(app, "Client ID", saved.clientId);
    await fillField(app, "Client Secret", saved.clientSecret);
    await press(app, "Save document");
    await answerDialog(app, "Save document", "Orders");
    await app.waitFor(async () => (await shownTree(app))?.documents.some((d) => d.name === "Orders" && d.saved), {
      what: "the saved request",
    });
    const first = await send(() => target.authorizations.length === 1);
    assert.equal(first.status, 200);
    assert.equal(saved.tokenRequests.at(-1)?.form.client_secret, saved.clientSecret);

    const project = path.join(home.data, "app.yorl.desktop", "projects", "personal");
    const file = await app.waitFor(() => fileHolding(project, saved.tokenUrl), {
      what: "the request's file",
      timeout: 30000,
    });
    assert.ok(!readFileSync(file, "utf8").includes(saved.clientSecret), "the client secret is not in the file");

    // Someone else's commit, pulled while the app was closed, moves only the token URL.
    await app.close();
    writeFileSync(file, readFileSync(file, "utf8").replaceAll(saved.tokenUrl, moved.tokenUrl));
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
    await openDocument(app, "Orders");
    const refused = await send();
    assert.match(refused.error ?? "", /Nothing was sent/);
    assert.ok(refused.error.includes(`saved for “${saved.tokenUrl}”`), refused.error);
    assert.ok(refused.error.includes(`it would now go to “${moved.tokenUrl}”`), refused.error);
    assert.deepEqual(moved.tokenRequests, []);
    assert.equal(target.authorizations.length, 1);

    // The one action the sentence offers confirms the new token URL and sends.
    await press(app, "Confirm destination");
    await app.waitFor(() => target.authorizations.length === 2, { what: "the confirmed send", timeout: 30000 });
    assert.equal(moved.tokenRequests.length, 1);
    assert.equal(moved.tokenRequests[0].form.client_secret, saved.clientSecret);
    assert.equal(target.authorizations.at(-1), `Bearer ${moved.issuedSecrets.at(-1)}`);
    // Confirming changed no file.
    assert.ok(readFileSync(file, "utf8").includes(moved.tokenUrl));
  });
});
