// Bundles bench/graphql_schema_cases.ts and bench/graphql_typing_cases.tsx with the interface's
// own Vite into a temporary folder, runs their cases in Node (the typing cases in a DOM of jsdom)
// and prints one line a case.
//   node bench/graphql_schema.mjs RUNS
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const web = path.join(root, "web");
const runs = Number(process.argv[2] ?? "5");
const dir = mkdtempSync(path.join(tmpdir(), "yorl-bench-graphql-"));
try {
  const vite = await import(pathToFileURL(path.join(web, "node_modules", "vite", "dist", "node", "index.js")).href);
  // The class merger's table comes from the interface's own build plugin.
  process.env.VITE_CONFIG_NATIVE_IGNORE_WARNING = "true";
  const loaded = await vite.loadConfigFromFile(
    { command: "build", mode: "production" },
    path.join(web, "vite.config.ts"),
  );
  const classTable = loaded.config.plugins.flat(Infinity).find((plugin) => plugin?.name === "yorl-class-table");
  await vite.build({
    configFile: false,
    root: web,
    logLevel: "silent",
    // As the interface is built: graphql-js checks every type test at length outside production.
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    // The cases stand outside web/, whose packages a bare name would not find from here.
    plugins: [
      classTable,
      {
        // The typing cases' own bare imports (React, the editor) are the interface's packages.
        name: "bench-packages",
        resolveId(source, importer) {
          if (!importer?.startsWith(path.join(root, "bench")) || /^[./@]\//.test(source) || source.startsWith("."))
            return null;
          return this.resolve(source, path.join(web, "src", "main.tsx"), { skipSelf: true });
        },
      },
    ],
    resolve: { alias: { "@": path.join(web, "src"), graphql: path.join(web, "node_modules", "graphql", "index.mjs") } },
    build: {
      outDir: dir,
      emptyOutDir: true,
      minify: false,
      lib: {
        entry: {
          cases: path.join(root, "bench", "graphql_schema_cases.ts"),
          typing: path.join(root, "bench", "graphql_typing_cases.tsx"),
        },
        formats: ["es"],
        fileName: (_format, name) => `${name}.js`,
      },
    },
  });
  const { runCases } = await import(pathToFileURL(path.join(dir, "cases.js")).href);
  for (const { name, ms, buildMs, detail } of runCases(runs)) {
    const ratio = buildMs > 0 ? (ms / buildMs).toFixed(2) : "-";
    console.log(
      `${name.padEnd(42)} ours ${ms.toFixed(1).padStart(7)} ms | graphql-js build+validate ${buildMs.toFixed(1).padStart(7)} ms | ${ratio}x  (${detail})`,
    );
  }
  // The editors' DOM: jsdom's window, its globals set as a page has them.
  const { JSDOM } = createRequire(path.join(web, "package.json"))("jsdom");
  const { window } = new JSDOM("<!doctype html><html><body></body></html>", {
    pretendToBeVisual: true,
    url: "http://127.0.0.1/",
  });
  for (const key of Object.getOwnPropertyNames(window)) {
    if (!(key in globalThis)) globalThis[key] = window[key];
  }
  // jsdom lays nothing out: the editor's measuring of text ranges answers empty boxes.
  window.Range.prototype.getClientRects = () => [];
  window.Range.prototype.getBoundingClientRect = () => new window.DOMRect();
  globalThis.window = window;
  globalThis.document = window.document;
  const { runTypingCases } = await import(pathToFileURL(path.join(dir, "typing.js")).href);
  console.log("");
  console.log(`typing ${40} keys with variables declared (each key drawn at once; goal: a key well under 25 ms)`);
  for (const { name, median, max, keys, types } of await runTypingCases()) {
    console.log(
      `${name.padEnd(42)} per key median ${median.toFixed(2).padStart(7)} ms | slowest ${max.toFixed(1).padStart(7)} ms  (${keys} keys, ${types} types)`,
    );
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
