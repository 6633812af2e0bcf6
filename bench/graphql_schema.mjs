// Bundles bench/graphql_schema_cases.ts with the interface's own Vite into a temporary folder,
// runs its cases in Node and prints one line a case.
//   node bench/graphql_schema.mjs RUNS
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const web = path.join(root, "web");
const runs = Number(process.argv[2] ?? "5");
const dir = mkdtempSync(path.join(tmpdir(), "yorl-bench-graphql-"));
try {
  const vite = await import(pathToFileURL(path.join(web, "node_modules", "vite", "dist", "node", "index.js")).href);
  await vite.build({
    configFile: false,
    root: web,
    logLevel: "silent",
    // As the interface is built: graphql-js checks every type test at length outside production.
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    // The cases stand outside web/, whose packages a bare name would not find from here.
    resolve: { alias: { "@": path.join(web, "src"), graphql: path.join(web, "node_modules", "graphql", "index.mjs") } },
    build: {
      outDir: dir,
      emptyOutDir: true,
      minify: false,
      lib: { entry: path.join(root, "bench", "graphql_schema_cases.ts"), formats: ["es"], fileName: () => "cases.js" },
    },
  });
  const { runCases } = await import(pathToFileURL(path.join(dir, "cases.js")).href);
  for (const { name, ms, buildMs, detail } of runCases(runs)) {
    const ratio = buildMs > 0 ? (ms / buildMs).toFixed(2) : "-";
    console.log(
      `${name.padEnd(42)} ours ${ms.toFixed(1).padStart(7)} ms | graphql-js build+validate ${buildMs.toFixed(1).padStart(7)} ms | ${ratio}x  (${detail})`,
    );
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
