import assert from "node:assert/strict";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakeJaeger } from "../lib/fake-jaeger.mjs";
import { startOAuthProvider } from "../lib/oauth-provider.mjs";
import { installRecordingBrowser } from "../lib/system-browser.mjs";
import { existsSync } from "node:fs";
import { freePort, makeHome, requestWindowClose, startApp, statusRecordingBinary } from "../lib/webdriver.mjs";
import { startTargetService } from "../lib/target-service.mjs";
import {
  answerDialog,
  chooseTab,
  fillField,
  openDocument,
  press,
  pressWhenShown,
  selectOption,
  shownOutcome,
  shownTree,
  waitForWorkbench,
} from "./workbench-driver.mjs";

/** What drives the workbench in both suites: settings, the profile editor, requests and sends. */
function driver(app, debug = () => "") {
  const openSettings = async (section) => {
    await press(app, "Select workspace");
    await pressWhenShown(app, "Workspace settings");
    await app.waitFor(
      () => app.execute(`return document.querySelector("[role=tablist][aria-label='Workspace settings']") !== null;`),
      { what: "the workspace settings" },
    );
    await chooseTab(app, "Workspace settings", section);
  };

  const authTypeTab = async (name) => {
    await app.waitFor(
      () => app.execute(`return document.querySelector("[role=tablist][aria-label='Authentication type']") !== null;`),
      { what: "the authentication editor" },
    );
    await chooseTab(app, "Authentication type", name);
  };

  const showTab = async (id) => {
    await app.execute(`document.getElementById("document-tab-" + arguments[0]).click(); return true;`, [id]);
    await app.waitFor(() => app.execute(`return document.querySelector("input[aria-label='Request URL']") !== null;`), {
      what: "the request's editor",
    });
  };

  /** A new request to `url` that inherits the workspace's shared profile; answers its tab's id. */
  const newInheritingRequest = async (url) => {
    await press(app, "New HTTP request");
    await app.waitFor(
      () => app.execute(`return document.querySelector("input[aria-label='Request URL']")?.value === "";`),
      { what: "the new request's composer" },
    );
    await fillField(app, "Request URL", url);
    await chooseTab(app, "Request options", "Auth");
    await authTypeTab("Inherit");
    return app.execute(
      `return document.querySelector("[role=tablist][aria-label='Open documents'] [role=tab][aria-selected=true]").id.replace(/^document-tab-/, "");`,
    );
  };

  /** Presses Send and answers the outcome once this send is done (and `reached()` holds, when given). */
  const send = async (reached = () => true) => {
    await press(app, "Send");
    await app.waitFor(reached, { what: "the request at its service", timeout: 30000 }).catch(async (error) => {
      throw new Error(`${error.message}; the window shows ${JSON.stringify(await shownOutcome(app))}${debug()}`);
    });
    await app.waitFor(
      async () =>
        !(await app.execute(
          `return [...document.querySelectorAll("button")].some((b) => (b.getAttribute("aria-label") ?? "").startsWith("Request running"));`,
        )) && (await shownOutcome(app)) !== null,
      { what: "the outcome of the send", timeout: 30000 },
    );
    return shownOutcome(app);
  };

  return { openSettings, authTypeTab, showTab, newInheritingRequest, send };
}

/** Signs the shared profile "Team" in through the browser in its editor, and saves it. */
async function signInTeamProfile(app, provider, browser, { openSettings, authTypeTab }) {
  await openSettings("Shared auth");
  await pressWhenShown(app, "Add shared auth");
  await fillField(app, "Auth name", "Team");
  await authTypeTab("OAuth 2.0");
  await selectOption(app, "OAuth grant type", "Authorization Code + PKCE");
  await fillField(app, "Authorization URL", provider.authorizeUrl);
  await fillField(app, "Token URL", provider.tokenUrl);
  await fillField(app, "Client ID", provider.clientId);
  await fillField(app, "Callback URL", `http://127.0.0.1:${await freePort()}/oauth/callback`);
  await press(app, "Authorize & use token");
  const opened = await app.waitFor(() => browser.opened()[0], { what: "the authorization page opened" });
  assert.equal((await provider.follow(opened)).status, 200);
  await app.waitFor(() => provider.tokenRequests.some((r) => r.grant === "authorization_code"), {
    what: "the code exchanged",
  });
  await app.waitFor(
    () => app.execute(`return document.querySelector("[aria-label='OAuth access token']")?.value?.startsWith("at-");`),
    { what: "the token in the profile editor" },
  );
  await press(app, "Save authentication");
  await app.waitFor(() => app.execute(`return document.querySelector("button[aria-label='Edit Team']") !== null;`), {
    what: "the saved profile",
  });
}

/** Opens the Jaeger integration's settings form on `endpoint`, its authentication inherited. */
async function openInheritingIntegration(app, endpoint, { authTypeTab }) {
  await chooseTab(app, "Workspace settings", "Integrations");
  await pressWhenShown(app, "Add integration");
  await app.execute(
    `[...document.querySelectorAll("dialog[open] button")].find((b) => b.textContent.trim().startsWith("Jaeger")).click();
     return true;`,
  );
  await app.waitFor(
    () =>
      app.execute(
        `return document.querySelector("dialog[open] input[aria-label='Integration endpoint URL']") !== null;`,
      ),
    { what: "the Jaeger settings form" },
  );
  await fillField(app, "Integration endpoint URL", endpoint);
  await authTypeTab("Inherit");
}

/** Closes the integration settings with the form's own Cancel, its last: a renewal shows one of its own above it. */
async function cancelIntegrationSettings(app) {
  await app.waitFor(
    () =>
      app.execute(
        `const dialog = document.querySelector("dialog[open]");
         if (!dialog) return true;
         [...dialog.querySelectorAll("button")].filter((b) => b.textContent.trim() === "Cancel").at(-1)?.click();
         return false;`,
      ),
    { what: "the settings closed", interval: 300 },
  );
}

/**
 * The access token the profile editor of "Team" shows once it starts with `prefix`; the editor is
 * opened first unless it is open already.
 */
async function shownProfileToken(app, prefix, { open = true } = {}) {
  if (open) await pressWhenShown(app, "Edit Team");
  return app.waitFor(
    () =>
      app.execute(
        `const value = document.querySelector("[aria-label='OAuth access token']")?.value ?? "";
         return value.startsWith(arguments[0]) ? value : null;`,
        [prefix],
      ),
    { what: `the profile's access token ${prefix}…`, timeout: 30000 },
  );
}

describe("a profile's rotated refresh token, renewed by the integration settings and then by a request", () => {
  let home;
  let app;
  let provider;
  let browser;
  let jaeger;

  before(async () => {
    provider = await startOAuthProvider();
    jaeger = await startFakeJaeger({ spans: 1 });
    home = makeHome();
    browser = installRecordingBrowser(home);
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
  });

  after(async () => {
    await app?.close();
    await provider?.close();
    await jaeger?.close();
    home?.remove();
  });

  const refreshes = () => provider.tokenRequests.filter((r) => r.grant === "refresh_token");

  it("the request renews from the refresh token the settings were given last, and sends", async () => {
    const { openSettings, authTypeTab, showTab, newInheritingRequest, send } = driver(
      app,
      () => `; token requests ${JSON.stringify(provider.tokenRequests.map((r) => [r.grant, r.form.refresh_token]))}`,
    );
    // Short-lived tokens, so that whoever holds the profile renews it within seconds.
    provider.expiresIn = 6;
    const requestTab = await newInheritingRequest(provider.resourceUrl);

    // The shared profile, signed in through the browser in its editor.
    await signInTeamProfile(app, provider, browser, { openSettings, authTypeTab });

    // The integration settings inherit the profile and stay open through two renewals.
    const renewedBefore = refreshes().length;
    await openInheritingIntegration(app, jaeger.url, { authTypeTab });
    await app.waitFor(() => refreshes().length >= renewedBefore + 2, {
      what: "two renewals by the open integration settings",
      timeout: 60000,
    });
    await cancelIntegrationSettings(app);

    // The request inherits the same profile, whose token runs out within seconds: it renews it
    // on its own, for a token that lasts while it is sent, and sends.
    provider.expiresIn = 3600;
    const renewedByDialog = refreshes().length;
    await showTab(requestTab);
    await app.waitFor(() => refreshes().length > renewedByDialog, {
      what: "the request's own renewal",
      timeout: 30000,
    });
    const resourceBefore = provider.resourceAuthorizations.length;
    const outcome = await send(() => provider.resourceAuthorizations.length > resourceBefore);
    assert.equal(outcome.status, 200, JSON.stringify(outcome));

    // Every renewal was sent the refresh token issued last, none a spent one.
    const sent = refreshes().map((r) => r.form.refresh_token);
    assert.equal(new Set(sent).size, sent.length, `a refresh token was sent twice: ${sent.join(", ")}`);
    const issuedRefresh = provider.issuedSecrets.filter((s) => s.startsWith("rt-"));
    for (const token of sent) {
      assert.equal(issuedRefresh.indexOf(token), sent.indexOf(token), `${token} was not the newest when sent`);
    }
    const last = provider.resourceAuthorizations.at(-1);
    assert.ok(last?.startsWith("Bearer at-"), last);
    assert.equal(browser.opened().length, 1);
  });
});

/** The project file below `folder` whose text holds `text`. */
function fileHolding(folder, text) {
  const files = readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith(".yaml") && entry.name !== "yorl.yaml")
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
  return files.find((file) => readFileSync(file, "utf8").includes(text));
}

describe("a shared profile's token URL changed on disk", () => {
  let home;
  let app;
  let saved;
  let moved;
  let target;

  before(async () => {
    saved = await startOAuthProvider();
    moved = await startOAuthProvider();
    target = await startTargetService();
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

  it("sends nothing to the new token URL, says which one it was saved for, and sends once the profile is saved", async () => {
    const { openSettings, authTypeTab, showTab, newInheritingRequest, send } = driver(app);
    const requestTab = await newInheritingRequest(target.url);

    await openSettings("Shared auth");
    await pressWhenShown(app, "Add shared auth");
    await fillField(app, "Auth name", "Team");
    await authTypeTab("OAuth 2.0");
    await fillField(app, "Token URL", saved.tokenUrl);
    await fillField(app, "Client ID", saved.clientId);
    await fillField(app, "Client Secret", saved.clientSecret);
    await press(app, "Save authentication");
    await app.waitFor(() => app.execute(`return document.querySelector("button[aria-label='Edit Team']") !== null;`), {
      what: "the saved profile",
    });
    const manifest = path.join(home.data, "app.yorl.desktop", "projects", "personal", "yorl.yaml");
    await app.waitFor(() => readFileSync(manifest, "utf8").includes(saved.tokenUrl), {
      what: "the profile in the project file",
      timeout: 30000,
    });

    await showTab(requestTab);
    assert.equal((await send(() => target.authorizations.length > 0)).status, 200);
    assert.deepEqual(
      saved.tokenRequests.map((r) => r.grant),
      ["client_credentials"],
    );
    assert.equal(target.authorizations.at(-1), `Bearer ${saved.issuedSecrets.at(-1)}`);

    // Someone else's commit changes only the profile's token URL.
    writeFileSync(manifest, readFileSync(manifest, "utf8").replaceAll(saved.tokenUrl, moved.tokenUrl));
    const client = `(client “${saved.clientId}”)`;
    const sentence = `The client secret of “Team” was saved for “${saved.tokenUrl}” ${client}; it would now go to “${moved.tokenUrl}” ${client}. Nothing was sent. Save the authentication profile again to use it with “${moved.tokenUrl}” ${client}.`;
    // Until the change is read the old token goes to the service as before; once read, the send stops.
    const refused = await app.waitFor(
      async () => {
        const outcome = await send();
        return outcome?.error ? outcome : null;
      },
      { what: "the send refused after the file changed", timeout: 60000, interval: 1000 },
    );
    assert.equal(refused.error, sentence);
    assert.deepEqual(moved.tokenRequests, []);
    const reached = target.authorizations.length;

    // Saving the profile again confirms the new token URL for its secret.
    await openSettings("Shared auth");
    await pressWhenShown(app, "Edit Team");
    await app.waitFor(
      () =>
        app.execute(
          `return [...document.querySelectorAll("input")].some((i) => i.getAttribute("aria-label") === "Token URL" && i.value === arguments[0]);`,
          [moved.tokenUrl],
        ),
      { what: "the editor with the changed token URL" },
    );
    // The editor's own token run goes through the same door: refused, with the same sentence.
    await press(app, "Fetch & use token");
    const shown = await app.waitFor(
      () =>
        app.execute(
          `return [...document.querySelectorAll("[role=alert]")].map((e) => e.textContent).find((t) => t.includes("Nothing was sent")) ?? null;`,
        ),
      { what: "the editor's token run refused" },
    );
    assert.equal(shown, sentence);
    assert.deepEqual(moved.tokenRequests, []);
    await press(app, "Save authentication");
    await app.waitFor(() => app.execute(`return document.querySelector("button[aria-label='Edit Team']") !== null;`), {
      what: "the profile saved again",
    });
    await showTab(requestTab);
    assert.equal((await send(() => target.authorizations.length > reached)).status, 200);
    assert.deepEqual(
      moved.tokenRequests.map((r) => [r.grant, r.form.client_secret]),
      [["client_credentials", moved.clientSecret]],
    );
    assert.equal(target.authorizations.length, reached + 1);
    assert.equal(target.authorizations.at(-1), `Bearer ${moved.issuedSecrets.at(-1)}`);
  });
});

describe("a request's own client secret and its token URL changed on disk", () => {
  let home;
  let app;
  let saved;
  let moved;
  let target;

  before(async () => {
    [saved, moved, target] = await Promise.all([startOAuthProvider(), startOAuthProvider(), startTargetService()]);
    home = makeHome();
    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
  });

  after(async () => {
    await app?.close();
    await Promise.all([saved?.close(), moved?.close(), target?.close()]);
    home?.remove();
  });

  it("its file edited while the app was closed: nothing to the new token URL, both named, sent once confirmed", async () => {
    const { authTypeTab } = driver(app);
    // The request with its own client credentials, saved: its client secret is bound to where it goes.
    await press(app, "New HTTP request");
    await app.waitFor(
      () => app.execute(`return document.querySelector("input[aria-label='Request URL']")?.value === "";`),
      { what: "the new request's composer" },
    );
    await fillField(app, "Request URL", target.url);
    await chooseTab(app, "Request options", "Auth");
    await authTypeTab("OAuth 2.0");
    await fillField(app, "Token URL", saved.tokenUrl);
    await fillField(app, "Client ID", saved.clientId);
    await fillField(app, "Client Secret", saved.clientSecret);
    await press(app, "Save document");
    await answerDialog(app, "Save document", "Orders");
    await app.waitFor(async () => (await shownTree(app))?.documents.some((d) => d.name === "Orders" && d.saved), {
      what: "the saved request",
    });
    // Not sent yet: a token obtained now would be written back to the document, whose local
    // edit would then stand against the file changed on disk.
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
    const { send: sendAgain } = driver(app);
    const refused = await sendAgain();
    assert.match(refused.error ?? "", /Nothing was sent/);
    assert.ok(refused.error.includes(`saved for “${saved.tokenUrl}”`), refused.error);
    assert.ok(refused.error.includes(`it would now go to “${moved.tokenUrl}”`), refused.error);
    assert.deepEqual(moved.tokenRequests, []);
    assert.deepEqual(saved.tokenRequests, []);
    assert.equal(target.authorizations.length, 0);

    // The one action the sentence offers confirms the new token URL and sends.
    await press(app, "Confirm destination");
    await app.waitFor(() => target.authorizations.length === 1, { what: "the confirmed send", timeout: 30000 });
    assert.equal(moved.tokenRequests.length, 1);
    assert.equal(moved.tokenRequests.at(-1).form.client_secret, saved.clientSecret);
    assert.equal(target.authorizations.at(-1), `Bearer ${moved.issuedSecrets.at(-1)}`);
    // Confirming changed no file.
    assert.ok(readFileSync(file, "utf8").includes(moved.tokenUrl));
  });
});

/**
 * A provider, a Jaeger, a recording browser and the app started through a wrapper that records
 * its exit status: what the suites of renewals that outlive the integration settings need.
 */
async function startRenewalApp() {
  const provider = await startOAuthProvider();
  const jaeger = await startFakeJaeger({ spans: 1 });
  const home = makeHome();
  const browser = installRecordingBrowser(home);
  const recorded = statusRecordingBinary();
  const app = await startApp({ env: home.env, binary: recorded.wrapper });
  await waitForWorkbench(app);
  return { home, app, provider, browser, jaeger, recorded };
}

async function stopRenewalApp({ home, app, provider, jaeger, recorded }) {
  await app?.close();
  await provider?.close();
  await jaeger?.close();
  recorded?.remove();
  home?.remove();
}

describe("a renewal the provider answers after the integration settings were closed", () => {
  let home;
  let app;
  let provider;
  let browser;
  let jaeger;
  let recorded;

  before(async () => ({ home, app, provider, browser, jaeger, recorded } = await startRenewalApp()));
  after(() => stopRenewalApp({ home, app, provider, jaeger, recorded }));

  const refreshes = () => provider.tokenRequests.filter((r) => r.grant === "refresh_token");
  const issuedRefreshTokens = () => provider.issuedSecrets.filter((s) => s.startsWith("rt-"));

  it("keeps its rotated refresh token, and the first renewal after a restart sends it", async () => {
    const steps = driver(app);
    // A short-lived token, so that the open integration settings renew it within seconds.
    provider.expiresIn = 6;
    await signInTeamProfile(app, provider, browser, steps);
    const [signedIn] = issuedRefreshTokens();

    // The provider holds its answer to the settings' renewal until they are closed.
    let answer = () => {};
    provider.hold = new Promise((resolve) => (answer = resolve));
    await openInheritingIntegration(app, jaeger.url, steps);
    await app.waitFor(() => refreshes().length === 1, { what: "the open settings' renewal", timeout: 30000 });
    assert.equal(refreshes()[0].form.refresh_token, signedIn);
    await cancelIntegrationSettings(app);

    // Now it answers: the refresh token sent is spent, and the one it issues is the only one left.
    provider.expiresIn = 3600;
    provider.hold = null;
    answer();
    await app.waitFor(() => issuedRefreshTokens().length === 2, { what: "the rotated refresh token issued" });
    const rotated = issuedRefreshTokens()[1];
    const renewedAccess = provider.issuedSecrets.at(-2);
    // Nobody waited for the renewal any more, and the profile holds its token all the same.
    await chooseTab(app, "Workspace settings", "Shared auth");
    assert.equal(await shownProfileToken(app, renewedAccess), renewedAccess);
    await press(app, "Cancel");

    // Quit as the window's close button does: the page saves, then the program exits.
    await requestWindowClose(app);
    await app.waitFor(() => existsSync(recorded.statusFile), { what: "the program exited", timeout: 30000 });
    assert.equal(readFileSync(recorded.statusFile, "utf8").trim(), "0");
    await app.close();

    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
    const again = driver(app);
    await again.openSettings("Shared auth");
    assert.equal(await shownProfileToken(app, renewedAccess), renewedAccess);
    await press(app, "Refresh");
    await app.waitFor(() => issuedRefreshTokens().length === 3, {
      what: "the renewal after the restart answered",
      timeout: 30000,
    });
    assert.deepEqual(
      refreshes().map((r) => r.form.refresh_token),
      [signedIn, rotated],
    );
    const newest = provider.issuedSecrets.at(-2);
    assert.equal(await shownProfileToken(app, newest, { open: false }), newest);
  });
});

describe("a renewal of an integration's own sign-in the provider answers after its settings were closed", () => {
  let home;
  let app;
  let provider;
  let browser;
  let jaeger;
  let recorded;

  before(async () => ({ home, app, provider, browser, jaeger, recorded } = await startRenewalApp()));
  after(() => stopRenewalApp({ home, app, provider, jaeger, recorded }));

  const refreshes = () => provider.tokenRequests.filter((r) => r.grant === "refresh_token");
  const issuedRefreshTokens = () => provider.issuedSecrets.filter((s) => s.startsWith("rt-"));

  /** The access token the open integration settings show once it starts with `prefix`. */
  const shownIntegrationToken = (prefix) =>
    app.waitFor(
      () =>
        app.execute(
          `const value = document.querySelector("dialog[open] [aria-label='OAuth access token']")?.value ?? "";
           return value.startsWith(arguments[0]) ? value : null;`,
          [prefix],
        ),
      { what: `the integration's access token ${prefix}…`, timeout: 30000 },
    );

  const editIntegration = async () => {
    await chooseTab(app, "Workspace settings", "Integrations");
    await pressWhenShown(app, "Edit Jaeger");
  };

  it("keeps the rotated refresh token in the integration, and the first renewal after a restart sends it", async () => {
    const { openSettings, authTypeTab } = driver(app);
    // The integration signs in on its own, through the browser, and is saved with its token.
    await openSettings("Integrations");
    await pressWhenShown(app, "Add integration");
    await app.execute(
      `[...document.querySelectorAll("dialog[open] button")].find((b) => b.textContent.trim().startsWith("Jaeger")).click();
       return true;`,
    );
    await app.waitFor(
      () =>
        app.execute(
          `return document.querySelector("dialog[open] input[aria-label='Integration endpoint URL']") !== null;`,
        ),
      { what: "the Jaeger settings form" },
    );
    await fillField(app, "Integration endpoint URL", jaeger.url);
    await authTypeTab("OAuth 2.0");
    await selectOption(app, "OAuth grant type", "Authorization Code + PKCE");
    await fillField(app, "Authorization URL", provider.authorizeUrl);
    await fillField(app, "Token URL", provider.tokenUrl);
    await fillField(app, "Client ID", provider.clientId);
    await fillField(app, "Callback URL", `http://127.0.0.1:${await freePort()}/oauth/callback`);
    await press(app, "Authorize & use token");
    const opened = await app.waitFor(() => browser.opened()[0], { what: "the authorization page opened" });
    assert.equal((await provider.follow(opened)).status, 200);
    const signedInAccess = await shownIntegrationToken("at-");
    await pressWhenShown(app, "Save integration");
    await app.waitFor(() => app.execute(`return document.querySelector("dialog[open]") === null;`), {
      what: "the integration saved",
      timeout: 30000,
    });
    const [signedIn] = issuedRefreshTokens();

    // Opened again, the settings renew its token; the provider holds its answer until they are closed.
    let answer = () => {};
    provider.hold = new Promise((resolve) => (answer = resolve));
    await editIntegration();
    assert.equal(await shownIntegrationToken(signedInAccess), signedInAccess);
    await pressWhenShown(app, "Refresh");
    await app.waitFor(() => refreshes().length === 1, { what: "the settings' renewal", timeout: 30000 });
    assert.equal(refreshes()[0].form.refresh_token, signedIn);
    await cancelIntegrationSettings(app);

    // Now it answers: the refresh token sent is spent, and the one it issues is the only one left.
    provider.hold = null;
    answer();
    await app.waitFor(() => issuedRefreshTokens().length === 2, { what: "the rotated refresh token issued" });
    const rotated = issuedRefreshTokens()[1];
    const renewedAccess = provider.issuedSecrets.at(-2);
    // Nobody waited for the renewal any more, and the integration holds its token all the same.
    await editIntegration();
    assert.equal(await shownIntegrationToken(renewedAccess), renewedAccess);
    await cancelIntegrationSettings(app);

    // Quit as the window's close button does: the page saves, then the program exits.
    await requestWindowClose(app);
    await app.waitFor(() => existsSync(recorded.statusFile), { what: "the program exited", timeout: 30000 });
    assert.equal(readFileSync(recorded.statusFile, "utf8").trim(), "0");
    await app.close();

    app = await startApp({ env: home.env });
    await waitForWorkbench(app);
    await driver(app).openSettings("Integrations");
    await editIntegration();
    assert.equal(await shownIntegrationToken(renewedAccess), renewedAccess);
    await pressWhenShown(app, "Refresh");
    await app.waitFor(() => issuedRefreshTokens().length === 3, {
      what: "the renewal after the restart answered",
      timeout: 30000,
    });
    assert.deepEqual(
      refreshes().map((r) => r.form.refresh_token),
      [signedIn, rotated],
    );
    const newest = provider.issuedSecrets.at(-2);
    assert.equal(await shownIntegrationToken(newest), newest);
  });
});
