// A small W3C WebDriver client for WebKitWebDriver, which drives our own executable's
// window (the test build with automation compiled in).
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, closeSync, mkdtempSync, openSync, readFileSync, rmSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const BUILD_BIN = process.env.YORL_BUILD_BIN ?? path.join(ROOT, "build", "bin");

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Temporary XDG folders so that a test never touches the user's own data. */
export function makeHome() {
  const base = mkdtempSync(path.join(tmpdir(), "yorl-e2e-"));
  const dirs = {
    base,
    data: path.join(base, "data"),
    cache: path.join(base, "cache"),
    config: path.join(base, "config"),
  };
  for (const dir of [dirs.data, dirs.cache, dirs.config]) mkdirSync(dir, { recursive: true });
  return {
    ...dirs,
    env: {
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      XDG_CONFIG_HOME: dirs.config,
    },
    // WebKit's helper processes may still be writing caches for a moment after the
    // application is gone; removing the folder is cleanup, never a test failure.
    remove: () => {
      try {
        rmSync(base, {
          recursive: true,
          force: true,
          maxRetries: 10,
          retryDelay: 100,
        });
      } catch {
        // left for the system's temporary-file cleaning
      }
    },
  };
}

async function sleep(ms) {
  await new Promise((r) => setTimeout(r, ms));
}

export class Session {
  constructor(base, id, driver) {
    this.base = base;
    this.id = id;
    this.driver = driver;
  }

  async command(method, route, body) {
    const response = await fetch(`${this.base}/session/${this.id}${route}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await response.json();
    if (!response.ok) {
      const error = new Error(`${method} ${route}: ${json.value?.error}: ${json.value?.message}`);
      error.webdriver = json.value;
      throw error;
    }
    return json.value;
  }

  /** Runs an async function body in the page; `done` is the last argument, as WebDriver gives it. */
  async executeAsync(script, args = []) {
    return this.command("POST", "/execute/async", { script, args });
  }

  async execute(script, args = []) {
    return this.command("POST", "/execute/sync", { script, args });
  }

  /** Calls a command from the page through the bridge's own protocol and reports its outcome. */
  async invokeFromPage(command, args = {}) {
    return this.executeAsync(
      `const [command, args, done] = arguments;
       fetch("ipc://localhost/" + encodeURIComponent(command), {
         method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify(args),
       }).then(async (r) => done({ ok: r.ok, status: r.status, body: await r.json().catch(() => null) }),
               (e) => done({ ok: false, status: 0, body: String(e) }));`,
      [command, args],
    );
  }

  async url() {
    return this.command("GET", "/url");
  }

  async waitFor(predicate, { timeout = 15000, interval = 100, what = "condition" } = {}) {
    const deadline = Date.now() + timeout;
    let last;
    while (Date.now() < deadline) {
      try {
        last = await predicate();
        if (last) return last;
      } catch (error) {
        last = error;
      }
      await sleep(interval);
    }
    throw new Error(`timed out waiting for ${what}: ${last instanceof Error ? last.message : JSON.stringify(last)}`);
  }

  async textOf(selector) {
    const element = await this.command("POST", "/element", {
      using: "css selector",
      value: selector,
    });
    const id = Object.values(element)[0];
    return this.command("GET", `/element/${id}/text`);
  }

  async click(selector) {
    const element = await this.command("POST", "/element", {
      using: "css selector",
      value: selector,
    });
    const id = Object.values(element)[0];
    return this.command("POST", `/element/${id}/click`, {});
  }

  async screenshot() {
    return Buffer.from(await this.command("GET", "/screenshot"), "base64");
  }

  async close() {
    try {
      await fetch(`${this.base}/session/${this.id}`, {
        method: "DELETE",
        signal: AbortSignal.timeout(5000),
      });
    } catch {
      // the application may already have exited
    }
    await this.driver.stop();
  }
}

/** Starts WebKitWebDriver and opens a session on our test executable. */
/** Every process below `pid`, deepest first. */
export function descendants(pid) {
  let children = [];
  try {
    children = execFileSync("ps", ["-o", "pid=", "--ppid", String(pid)], {
      encoding: "utf8",
    })
      .split("\n")
      .map((line) => Number(line.trim()))
      .filter((child) => child > 0);
  } catch {
    // no children
  }
  return children.flatMap((child) => [...descendants(child), child]);
}

export async function startApp({ env = {}, binary = path.join(BUILD_BIN, "yorl-automation") } = {}) {
  const port = await freePort();
  // Standard error goes to a file: a pipe would be inherited by the application and keep
  // this process waiting for as long as the application lives.
  const logDir = mkdtempSync(path.join(tmpdir(), "yorl-webdriver-"));
  const logPath = path.join(logDir, "stderr.log");
  const logFd = openSync(logPath, "w");
  const child = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env: { ...process.env, ...env },
    stdio: ["ignore", "ignore", logFd],
  });
  closeSync(logFd);
  const stderrText = () => {
    try {
      return readFileSync(logPath, "utf8");
    } catch {
      return "";
    }
  };
  const driver = {
    child,
    stderr: stderrText,
    async stop() {
      for (const pid of descendants(child.pid)) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await new Promise((r) => child.once("exit", r));
      }
      rmSync(logDir, { recursive: true, force: true });
    },
  };
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      const status = await fetch(`${base}/status`);
      if (status.ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      await driver.stop();
      throw new Error(`WebKitWebDriver did not start: ${stderrText()}`);
    }
    await sleep(100);
  }
  const response = await fetch(`${base}/session`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args: [] } },
      },
    }),
  });
  const json = await response.json();
  if (!response.ok) {
    await driver.stop();
    throw new Error(`could not open a session: ${JSON.stringify(json)} ${stderrText()}`);
  }
  return new Session(base, json.value.sessionId, driver);
}

export function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

/** The application's own process (the executable the driver started), found by its name. */
export function applicationPid(app, name) {
  return descendants(app.driver.child.pid).find((pid) => commandName(pid) === name.slice(0, 15));
}

/** Runs the test executable through a wrapper that records its exit status in a file. */
export function statusRecordingBinary() {
  const dir = mkdtempSync(path.join(tmpdir(), "yorl-exit-"));
  const statusFile = path.join(dir, "status");
  const wrapper = path.join(dir, "yorl-recorded");
  const real = path.join(BUILD_BIN, "yorl-automation");
  writeFileSync(wrapper, `#!/bin/sh\n"${real}" "$@"\necho $? > "${statusFile}"\n`);
  chmodSync(wrapper, 0o755);
  return {
    wrapper,
    statusFile,
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

/**
 * Whether the page shows the interface. Read from the page's own text, not the driver's visible
 * text: once the workbench has loaded, its "Yorl" heading is visually hidden (for screen
 * readers), and the driver reads a hidden element's text as empty.
 */
export function interfaceShown(app) {
  return app.execute(`return [...document.querySelectorAll("h1")].some((h) => h.textContent === "Yorl");`);
}

/** Starts the test executable in `home` and waits until the interface shows. */
export async function startShown(home) {
  const app = await startApp({ env: home.env });
  try {
    await app.waitFor(() => interfaceShown(app), { what: "the interface" });
  } catch (error) {
    // Nobody else holds the session yet: left running, the window would keep the test file alive.
    await app.close();
    throw error;
  }
  return app;
}

/**
 * One application in a fresh home for the whole suite (call inside `describe`): started by
 * `start(home)` before the suite's tests, closed and its home removed after them. Tests read
 * `suite.app` and `suite.home`, and may replace `suite.app` (a restart).
 */
export function appPerSuite(start = startShown) {
  const suite = { app: undefined, home: undefined };
  before(async () => {
    suite.home = makeHome();
    suite.app = await start(suite.home);
  });
  after(async () => {
    await suite.app?.close();
    suite.home?.remove();
  });
  return suite;
}

/**
 * Asks the window to close as its close button does; the answer never comes, since the page
 * saves and then exits, so the request is sent and left.
 */
export async function requestWindowClose(app) {
  await app
    .execute(
      `fetch("ipc://localhost/" + encodeURIComponent("plugin:window|close"), {
         method: "POST", headers: {"content-type": "application/json"}, body: JSON.stringify({ label: "main" }),
       }).catch(() => {});
       return true;`,
    )
    .catch(() => {});
}
