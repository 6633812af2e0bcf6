import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startUpdateServer, SigningKey } from "../lib/update-server.mjs";
import { BUILD_BIN, interfaceShown, makeHome, requestWindowClose, startApp } from "../lib/webdriver.mjs";

const SIGNATURE_FAILED = "The downloaded update failed its signature check and was not installed.";
const OFFER_SIGNATURE_FAILED = "The offered update failed its signature check, so it was not downloaded.";
const FIRST_PAYLOAD = "#!/bin/sh\necho 0.3.0\n";

/**
 * Starts the application from a copy in a temporary install folder, which the updater may
 * replace, with the test build's seam pointing it at the loopback `server` and `key`.
 */
async function startInstalled(server, key) {
  const home = makeHome();
  const installDir = mkdtempSync(path.join(tmpdir(), "yorl-install-"));
  let app;
  try {
    const installed = path.join(installDir, "yorl-automation");
    copyFileSync(path.join(BUILD_BIN, "yorl-automation"), installed);
    app = await startApp({
      binary: installed,
      env: {
        ...home.env,
        YORL_AUTOMATION_UPDATER_ENDPOINT: server.endpoint,
        YORL_AUTOMATION_UPDATER_PUBKEY: key.configuredPublicKey(),
      },
    });
    await app.waitFor(() => interfaceShown(app), { what: "the interface" });
    return { home, installDir, installed, app };
  } catch (error) {
    await app?.close();
    home.remove();
    rmSync(installDir, { recursive: true, force: true });
    throw error;
  }
}

// The application runs from a copy in a temporary install folder, which the updater replaces;
// the test build's seam points it at our loopback server and key.
describe("updates in the desktop shell", () => {
  const key = new SigningKey();
  let server;
  let home;
  let installDir;
  let installed;
  let app;

  before(async () => {
    server = await startUpdateServer();
    // On offer from the first start: its silent check finds it while the consent banner shows.
    server.publish("0.3.0", FIRST_PAYLOAD, key.signatureFile(FIRST_PAYLOAD));
    ({ home, installDir, installed, app } = await startInstalled(server, key));
  });
  after(async () => {
    await app?.close();
    await server?.close();
    home?.remove();
    rmSync(installDir, { recursive: true, force: true });
  });

  const check = async () => {
    const found = await app.invokeFromPage("plugin:updater|check", { timeout: 30000 });
    assert.equal(found.ok, true, JSON.stringify(found));
    assert.equal(found.body.version, "0.3.0");
    return found.body.rid;
  };
  const download = (rid) => app.invokeFromPage("plugin:updater|download", { onEvent: { $yorlChannel: 90001 }, rid });

  it("shows the consent banner on a fresh profile", async () => {
    await app.waitFor(
      () => app.execute(`return document.querySelector('aside[aria-label="Help improve Yorl"]') !== null;`),
      { what: "the consent banner" },
    );
  });

  it("stands the update toast above the consent banner, whose buttons stay reachable", async () => {
    await app.waitFor(
      () =>
        app.execute(
          `return [...document.querySelectorAll('[aria-label="Notifications"] h2')].some((h) => h.textContent === "Yorl v0.3.0");`,
        ),
      { what: "the update toast" },
    );
    const layout = await app.execute(`
      const banner = document.querySelector('aside[aria-label="Help improve Yorl"]');
      const stack = document.querySelector('[aria-label="Notifications"]');
      const hit = (button) => {
        const box = button.getBoundingClientRect();
        return document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === button;
      };
      return {
        bannerTop: banner.getBoundingClientRect().top,
        stackBottom: stack.getBoundingClientRect().bottom,
        buttonsReachable: [...banner.querySelectorAll("button")].map(hit),
      };`);
    assert.ok(layout.stackBottom <= layout.bannerTop, JSON.stringify(layout));
    assert.deepEqual(layout.buttonsReachable, [true, true], JSON.stringify(layout));
  });

  it("refuses a tampered payload, another key id or another signed release and leaves the installed file as it was", async () => {
    const before = readFileSync(installed);
    const payload = FIRST_PAYLOAD;
    const cases = [
      ["tampered payload", `${payload}rm -rf ~\n`, key.signatureFile(payload), SIGNATURE_FAILED],
      ["wrong key id", payload, key.signatureFile(payload, { keyId: Buffer.from("OTHERKEY") }), OFFER_SIGNATURE_FAILED],
      [
        "an older build offered as a newer one",
        payload,
        key.signatureFile(payload, { version: "0.1.0" }),
        "The offered update is signed as version 0.1.0, not as the offered 0.3.0, so it was not downloaded.",
      ],
    ];
    for (const [name, served, signature, sentence] of cases) {
      server.publish("0.3.0", served, signature);
      const refused = await download(await check());
      assert.equal(refused.ok, false, name);
      assert.equal(refused.body, sentence, name);
      assert.ok(readFileSync(installed).equals(before), name);
    }
  });

  it("downloads, verifies and installs exactly the signed bytes, then restarts on them", async () => {
    // The new version announces its start in the install folder, then runs the application on.
    const marker = path.join(installDir, "started-0.3.0");
    const real = path.join(BUILD_BIN, "yorl-automation");
    const payload = `#!/bin/sh\n# Yorl 0.3.0${" ".repeat(300 * 1024)}\necho started > "${marker}"\nexec "${real}" "$@"\n`;
    server.publish("0.3.0", payload, key.signatureFile(payload));
    const rid = await check();
    const early = await app.invokeFromPage("plugin:updater|install", { updateRid: rid, bytesRid: null });
    assert.equal(early.body, "Update.install called before Update.download");
    const downloaded = await download(rid);
    assert.equal(downloaded.ok, true, JSON.stringify(downloaded));
    const installedNow = await app.invokeFromPage("plugin:updater|install", {
      updateRid: rid,
      bytesRid: downloaded.body,
    });
    assert.equal(installedNow.ok, true, JSON.stringify(installedNow));
    assert.equal(readFileSync(installed, "utf8"), payload);

    // A successful restart never answers: the page goes with the process.
    void app.invokeFromPage("plugin:process|restart", {}).catch(() => {});
    await waitUntil(() => existsSync(marker), "the installed version to start");
  });
});

// Yorl leaves without running destructors; closing its window still removes a download that
// was never installed.
describe("closing the window with a downloaded update", () => {
  const key = new SigningKey();
  let server;
  let home;
  let installDir;
  let installed;
  let app;

  before(async () => {
    server = await startUpdateServer();
    server.publish("0.3.0", FIRST_PAYLOAD, key.signatureFile(FIRST_PAYLOAD));
    ({ home, installDir, installed, app } = await startInstalled(server, key));
  });
  after(async () => {
    await app?.close();
    await server?.close();
    home?.remove();
    rmSync(installDir, { recursive: true, force: true });
  });

  it("removes the staged file and leaves the installed program as it was", async () => {
    const staged = () => readdirSync(installDir).filter((name) => name.startsWith(".yorl-automation.update-"));
    const before = readFileSync(installed);
    const found = await app.invokeFromPage("plugin:updater|check", { timeout: 30000 });
    assert.equal(found.ok, true, JSON.stringify(found));
    const downloaded = await app.invokeFromPage("plugin:updater|download", {
      onEvent: { $yorlChannel: 90002 },
      rid: found.body.rid,
    });
    assert.equal(downloaded.ok, true, JSON.stringify(downloaded));
    assert.equal(staged().length, 1);
    await requestWindowClose(app);
    await waitUntil(() => staged().length === 0, "the staged update to be removed");
    assert.ok(readFileSync(installed).equals(before));
  });
});

// A package that trickles holds the one download slot until the user cancels it from the
// toast: the transfer ends, its staged file goes, and the next download may run.
describe("cancelling a download from the update toast", () => {
  const key = new SigningKey();
  let server;
  let home;
  let installDir;
  let app;

  before(async () => {
    server = await startUpdateServer();
    server.publish("0.3.0", FIRST_PAYLOAD, key.signatureFile(FIRST_PAYLOAD), { trickle: true });
    ({ home, installDir, app } = await startInstalled(server, key));
  });
  after(async () => {
    await app?.close();
    await server?.close();
    home?.remove();
    rmSync(installDir, { recursive: true, force: true });
  });

  const toastButton = (label) =>
    app.execute(
      `const button = [...document.querySelectorAll('[aria-label="Notifications"] button')]
         .find((b) => b.textContent === arguments[0]);
       if (!button) return false;
       button.click();
       return true;`,
      [label],
    );
  const staged = () => readdirSync(installDir).filter((name) => name.startsWith(".yorl-automation.update-"));

  it("ends the transfer, removes its file and frees the slot", async () => {
    await app.waitFor(() => toastButton("Download"), { what: "the update toast's Download" });
    await app.waitFor(() => server.trickling() === 1 && staged().length === 1, { what: "the trickling download" });
    await app.waitFor(() => toastButton("Cancel"), { what: "the toast's Cancel" });
    await app.waitFor(() => server.trickling() === 0 && staged().length === 0, { what: "the download to end" });
    await app.waitFor(
      () =>
        app.execute(
          `return ![...document.querySelectorAll('[aria-label="Notifications"] h2')].some((h) => h.textContent === "Yorl v0.3.0");`,
        ),
      { what: "the toast to go" },
    );

    server.publish("0.3.0", FIRST_PAYLOAD, key.signatureFile(FIRST_PAYLOAD));
    const found = await app.invokeFromPage("plugin:updater|check", { timeout: 30000 });
    assert.equal(found.ok, true, JSON.stringify(found));
    const downloaded = await app.invokeFromPage("plugin:updater|download", {
      onEvent: { $yorlChannel: 90003 },
      rid: found.body.rid,
    });
    assert.equal(downloaded.ok, true, JSON.stringify(downloaded));
  });
});

// The connection worked whenever the server answered: the toast says what it answered, or how
// far the download got, from the check at start, from a manual check and from a download.
describe("update failures once the update server answered", () => {
  const key = new SigningKey();
  let server;
  let home;
  let installDir;
  let installed;
  let app;

  before(async () => {
    server = await startUpdateServer();
    server.failManifest(404);
    ({ home, installDir, installed, app } = await startInstalled(server, key));
  });
  after(async () => {
    await app?.close();
    await server?.close();
    home?.remove();
    rmSync(installDir, { recursive: true, force: true });
  });

  const toast = () =>
    app.execute(
      `const card = [...document.querySelectorAll('[aria-label="Notifications"] > *')]
         .find((c) => c.querySelector("h2"));
       return card ? { title: card.querySelector("h2").textContent, text: card.textContent } : null;`,
    );
  const waitForToast = (title, sentence) =>
    app.waitFor(
      async () => {
        const shown = await toast();
        return shown !== null && shown.title === title && (sentence === undefined || shown.text.includes(sentence));
      },
      { what: `the toast "${title}" saying ${sentence ?? "anything"}` },
    );
  const clickToast = (label) =>
    app.waitFor(
      () =>
        app.execute(
          `const button = [...document.querySelectorAll('[aria-label="Notifications"] button')]
             .find((b) => b.textContent === arguments[0] && !b.disabled);
           if (!button) return false;
           button.click();
           return true;`,
          [label],
        ),
      { what: `the toast's ${label}` },
    );

  it("names the status of a manifest that answers 404 at start and 500 on a manual check", async () => {
    await waitForToast("Update failed", "Could not check for updates. The update server answered HTTP 404.");
    server.failManifest(500);
    await clickToast("Try again");
    await waitForToast("Update failed", "Could not check for updates. The update server answered HTTP 500.");
    const shown = await toast();
    assert.ok(!shown.text.includes("Check your connection"), JSON.stringify(shown));
  });

  it("says how far a download got before its connection closed", async () => {
    const payload = `#!/bin/sh\n# 0.3.0\n${"x".repeat(3 * 1024 * 1024 - 18)}`;
    const before = readFileSync(installed);
    server.publish("0.3.0", payload, key.signatureFile(payload), { cut: 1024 * 1024 });
    await clickToast("Try again");
    await waitForToast("Yorl v0.3.0");
    await clickToast("Download");
    await waitForToast(
      "Update failed",
      "Could not download the update. The download stopped after 1.0 of 3.0 MB. Try downloading again.",
    );
    assert.ok(readFileSync(installed).equals(before));
    assert.deepEqual(
      readdirSync(installDir).filter((name) => name.startsWith(".yorl-automation.update-")),
      [],
    );
  });
});

async function waitUntil(predicate, what, timeout = 20000) {
  const deadline = Date.now() + timeout;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
