import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startOAuthProvider } from "../lib/oauth-provider.mjs";
import { installRecordingBrowser } from "../lib/system-browser.mjs";
import { freePort, makeHome, startApp } from "../lib/webdriver.mjs";
import {
  answerDialog,
  chooseTab,
  fillField,
  press,
  selectOption,
  shownOutcome,
  waitForWorkbench,
} from "./workbench-driver.mjs";

const REFUSED = "Token request failed (HTTP 400: invalid_grant). Check the grant, client credentials and scopes.";

/** Every regular file below a folder. */
function filesBelow(folder) {
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

describe("OAuth 2 in the desktop window, against a provider on loopback", () => {
  let home;
  let app;
  let provider;
  let browser;

  before(async () => {
    provider = await startOAuthProvider();
    home = makeHome();
    browser = installRecordingBrowser(home);
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
  });

  after(async () => {
    await app?.close();
    await provider?.close();
    home?.remove();
  });

  /** What the Auth tab's token panel shows. */
  const tokenPanel = () =>
    app.execute(
      `const panel = document.querySelector("section[aria-label='Access token']");
       if (!panel) return null;
       return {
         status: panel.querySelector("[aria-label='Token status']")?.textContent ?? "",
         hasToken: panel.querySelector("[aria-label='OAuth access token']") !== null,
         token: panel.querySelector("[aria-label='OAuth access token']")?.value ?? null,
         text: panel.textContent,
         alert: panel.querySelector("[role=alert]")?.textContent ?? null,
       };`,
    );

  /** The Auth tab of the open request, its details expanded again when a response took the room. */
  async function showAuth() {
    return app.waitFor(
      async () => {
        await app.execute(
          `document.querySelector("button[aria-label='Expand request details']")?.click(); return true;`,
        );
        await chooseTab(app, "Request options", "Auth");
        return tokenPanel();
      },
      { what: "the Auth tab's token panel" },
    );
  }

  /** A new request to the provider's resource with OAuth 2 chosen in its Auth tab. */
  async function newOAuthRequest() {
    await press(app, "New HTTP request");
    await app.waitFor(
      () => app.execute(`return document.querySelector("input[aria-label='Request URL']")?.value === "";`),
      { what: "the new request's composer" },
    );
    await fillField(app, "Request URL", provider.resourceUrl);
    await chooseTab(app, "Request options", "Auth");
    await app.waitFor(
      () => app.execute(`return document.querySelector("[role=tablist][aria-label='Authentication type']") !== null;`),
      { what: "the authentication editor" },
    );
    await chooseTab(app, "Authentication type", "OAuth 2.0");
    await app.waitFor(() => tokenPanel(), { what: "the OAuth 2 form" });
  }

  /** Sends the open request and answers the Authorization headers the resource received meanwhile. */
  async function send({ reaches = true } = {}) {
    const before = provider.resourceAuthorizations.length;
    await press(app, "Send");
    if (reaches) {
      await app
        .waitFor(() => provider.resourceAuthorizations.length > before, {
          what: "the request at the resource",
          timeout: 30000,
        })
        .catch(async (error) => {
          const shown = JSON.stringify({ outcome: await shownOutcome(app), token: await tokenPanel() });
          throw new Error(`${error.message}; the window shows ${shown}`);
        });
    }
    // An earlier response stays on screen while a send runs: this one's shows once it is done.
    await app.waitFor(
      async () =>
        !(await app.execute(
          `return [...document.querySelectorAll("button")].some((b) => (b.getAttribute("aria-label") ?? "").startsWith("Request running"));`,
        )) && (await shownOutcome(app)) !== null,
      { what: "the outcome of the send", timeout: 30000 },
    );
    return { outcome: await shownOutcome(app), received: provider.resourceAuthorizations.slice(before) };
  }

  /** The provider's token requests from index `from` on, by grant. */
  const grantsSince = (from) => provider.tokenRequests.slice(from).map((request) => request.grant);

  it("authorizes in the browser with PKCE, sends the bearer token and renews it before it expires", async () => {
    provider.expiresIn = 15;
    const callbackPort = await freePort();
    await newOAuthRequest();
    await selectOption(app, "OAuth grant type", "Authorization Code + PKCE");
    await fillField(app, "Authorization URL", provider.authorizeUrl);
    await fillField(app, "Token URL", provider.tokenUrl);
    await fillField(app, "Client ID", provider.clientId);
    await fillField(app, "Scopes", "  read   orders ");
    await fillField(app, "Callback URL", `http://127.0.0.1:${callbackPort}/oauth/callback`);
    assert.equal((await tokenPanel()).status, "Not authorized");

    const before = provider.tokenRequests.length;
    await press(app, "Authorize & use token");
    // The application opens the provider's page in the system browser; the test is that browser.
    const opened = await app.waitFor(() => browser.opened()[0], { what: "the authorization page opened" });
    const page = new URL(opened);
    assert.equal(page.origin + page.pathname, provider.authorizeUrl);
    assert.equal(page.searchParams.get("response_type"), "code");
    assert.equal(page.searchParams.get("client_id"), provider.clientId);
    assert.equal(page.searchParams.get("redirect_uri"), `http://127.0.0.1:${callbackPort}/oauth/callback`);
    assert.equal(page.searchParams.get("scope"), "read orders");
    assert.equal(page.searchParams.get("code_challenge_method"), "S256");
    assert.match(page.searchParams.get("state"), /^[A-Za-z0-9_-]{43}$/);
    assert.match(page.searchParams.get("code_challenge"), /^[A-Za-z0-9_-]{43}$/);
    const landed = await provider.follow(opened);
    assert.deepEqual(
      { status: landed.status, body: landed.body },
      { status: 200, body: "Authorization complete. You can close this tab and return to Yorl." },
    );

    const panel = await app.waitFor(async () => ((await tokenPanel())?.hasToken ? tokenPanel() : null), {
      what: "the token in the panel",
    });
    assert.match(panel.status, /^Expires in \d+s$/);
    assert.match(panel.text, /Refresh token available/);
    // The provider saw the code exchanged with the verifier that matches the challenge.
    assert.deepEqual(grantsSince(before), ["authorization_code"]);
    assert.equal(provider.tokenRequests.at(-1).form.redirect_uri, `http://127.0.0.1:${callbackPort}/oauth/callback`);
    const firstIndex = provider.issuedSecrets.length - 2;
    const [first, firstRefresh] = provider.issuedSecrets.slice(firstIndex);

    const sent = await send();
    assert.equal(sent.outcome.status, 200);
    assert.deepEqual(sent.received, [`Bearer ${first}`]);

    // Renewed with its refresh token a moment before it runs out, without a send asking.
    await app.waitFor(() => grantsSince(before).includes("refresh_token"), {
      what: "the renewal before expiry",
      timeout: 30000,
    });
    assert.equal(provider.tokenRequests.find((r) => r.grant === "refresh_token").form.refresh_token, firstRefresh);
    // The renewed token is written back into the request before anything sends it.
    await showAuth();
    await app.waitFor(async () => (await tokenPanel()).token !== first, { what: "the renewed token in the panel" });
    const again = await send();
    assert.equal(again.outcome.status, 200);
    // Renewal goes on while the request is open, so the send carries the newest token at that moment.
    const renewed = provider.issuedSecrets.slice(firstIndex + 2);
    assert.equal(again.received.length, 1);
    assert.ok(
      renewed.some((token) => again.received[0] === `Bearer ${token}`),
      again.received[0],
    );
    assert.equal(browser.opened().length, 1);
  });

  it("fetches a client-credentials token when the request is sent, and shows it in the token panel", async () => {
    provider.expiresIn = 3600;
    await newOAuthRequest();
    await fillField(app, "Token URL", provider.tokenUrl);
    await fillField(app, "Client ID", provider.clientId);
    await fillField(app, "Client Secret", provider.clientSecret);
    await selectOption(app, "OAuth client authentication", "Send as Basic Auth header");

    const before = provider.tokenRequests.length;
    const sent = await send();
    assert.equal(sent.outcome.status, 200);
    assert.deepEqual(grantsSince(before), ["client_credentials"]);
    assert.equal(provider.tokenRequests.at(-1).client, "basic");
    assert.deepEqual(sent.received, [`Bearer ${provider.issuedSecrets.at(-1)}`]);
    await showAuth();
    const panel = await app.waitFor(async () => ((await tokenPanel())?.hasToken ? tokenPanel() : null), {
      what: "the token in the panel",
    });
    assert.equal(panel.status, "Expires in 60m");
    assert.match(panel.text, /Renews with client credentials/);
  });

  it("shows the provider's refusal of a grant as its sentence, and the send asks to see Auth", async () => {
    await newOAuthRequest();
    await fillField(app, "Token URL", provider.tokenUrl);
    await fillField(app, "Client ID", provider.clientId);
    await fillField(app, "Client Secret", provider.clientSecret);
    provider.refuseGrants = true;
    try {
      await press(app, "Fetch & use token");
      const panel = await app.waitFor(async () => ((await tokenPanel())?.alert ? tokenPanel() : null), {
        what: "the refusal in the token panel",
      });
      assert.equal(panel.alert, REFUSED);
      assert.equal(panel.status, "Not authorized");

      const sent = await send({ reaches: false });
      assert.deepEqual(sent.outcome, { error: "Could not obtain an access token. See Auth for details." });
      assert.deepEqual(sent.received, []);
      assert.equal((await showAuth()).alert, REFUSED);
    } finally {
      provider.refuseGrants = false;
    }
    // Once the provider grants again, the next try clears the sentence and brings a token.
    await press(app, "Fetch & use token");
    const panel = await app.waitFor(async () => ((await tokenPanel())?.hasToken ? tokenPanel() : null), {
      what: "the token after the provider grants again",
    });
    assert.equal(panel.alert, null);
  });

  it("keeps the tokens encrypted: none is in clear in any project file, the history, the database or its log", async () => {
    const secrets = provider.issuedSecrets.slice();
    assert.ok(secrets.length >= 4, `tokens were issued: ${secrets.length}`);
    // Saved into the project, the request is written to disk; the history already holds the sends.
    await press(app, "Save document");
    await answerDialog(app, "Save document", "Orders with OAuth");
    const appData = path.join(home.data, "app.yorl.desktop");
    await app.waitFor(
      () =>
        filesBelow(path.join(appData, "projects")).some((file) =>
          readFileSync(file, "utf8").includes("Orders with OAuth"),
        ),
      { what: "the saved request's project file", timeout: 30000 },
    );
    // The token is kept, not dropped: after a reload the request still holds one.
    await app.execute("location.reload();");
    await waitForWorkbench(app);
    await showAuth();
    await app.waitFor(async () => (await tokenPanel())?.hasToken, { what: "the token kept across the reload" });

    const files = [home.data, home.config, home.cache].flatMap(filesBelow);
    assert.ok(
      files.some((file) => file.endsWith(".sqlite3")),
      "the database is among the files read",
    );
    for (const file of files) {
      let bytes;
      try {
        bytes = readFileSync(file);
      } catch {
        continue; // a cache file the web view removed meanwhile
      }
      for (const secret of secrets) {
        assert.equal(bytes.indexOf(secret), -1, `a token is in clear in ${path.relative(home.base, file)}`);
      }
    }
  });
});
