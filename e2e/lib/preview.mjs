// Serves the built interface (web/dist) on 127.0.0.1 as the browser preview is served, and
// opens it in Debian's Chromium through playwright-core (never a downloaded browser).
import {
  createReadStream,
  existsSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:http";
import { after, before } from "node:test";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { ROOT } from "./webdriver.mjs";

export const DIST = path.join(ROOT, "web", "dist");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

/** A static server with the interface's route fallback: unknown paths get index.html. */
export async function serveDist() {
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    let file = path.normalize(path.join(DIST, decodeURIComponent(url.pathname)));
    if (!file.startsWith(DIST) || !existsSync(file) || statSync(file).isDirectory()) {
      file = path.join(DIST, "index.html");
    }
    res.writeHead(200, {
      "content-type": TYPES[path.extname(file)] ?? "application/octet-stream",
    });
    createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((r) => server.close(r)),
  };
}

export async function launchChromium() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/**
 * Bundles one test entry of the interface's sources (e2e/preview/<name>-entry.ts) with Vite
 * into a temporary folder and serves it on 127.0.0.1 as a page that loads it, for code the
 * app's own pages do not reach yet.
 */
export async function serveBundledEntry(name) {
  const web = path.join(ROOT, "web");
  const dir = mkdtempSync(path.join(tmpdir(), `yorl-${name}-`));
  const vite = await import(pathToFileURL(path.join(web, "node_modules", "vite", "dist", "node", "index.js")).href);
  await vite.build({
    configFile: false,
    root: web,
    logLevel: "silent",
    resolve: { alias: { "@": path.join(web, "src") } },
    // A library build leaves process.env.NODE_ENV to its user; this page is the user, and React,
    // which the services' context brings in, reads it as it loads.
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      outDir: dir,
      emptyOutDir: true,
      minify: false,
      lib: {
        entry: path.join(ROOT, "e2e", "preview", `${name}-entry.ts`),
        formats: ["es"],
        fileName: () => `${name}.js`,
      },
    },
  });
  writeFileSync(
    path.join(dir, "index.html"),
    `<!doctype html><html><body><script type="module" src="/${name}.js"></script></body></html>`,
  );
  // The entry and every chunk the build split off beside it (the bundler's runtime helpers it
  // shares with a module fetched on first use, and that module) are served; anything else is the
  // page.
  const emitted = new Set(readdirSync(dir).filter((file) => file.endsWith(".js")));
  const server = createServer((req, res) => {
    const asked = (req.url ?? "/").slice(1);
    const file = emitted.has(asked) ? asked : "index.html";
    res.writeHead(200, {
      "content-type": file.endsWith(".js") ? "text/javascript" : "text/html",
    });
    res.end(readFileSync(path.join(dir, file)));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: async () => {
      await new Promise((r) => server.close(r));
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/**
 * The built interface served and Chromium open for the whole suite (call inside `describe`);
 * both closed after its tests. Tests read `suite.server` and `suite.browser`.
 */
export function previewPerSuite() {
  const suite = { server: undefined, browser: undefined };
  before(async () => {
    suite.server = await serveDist();
    suite.browser = await launchChromium();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}
