import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { classTablePlugin } from "./class-table";
import { DEFERRED_STYLE_SHEET } from "./src/lib/style-sheets";

/**
 * The page's style sheets stop blocking its first frame: each is loaded for the "print" medium
 * and marked, and the entry switches it to every medium before it first renders (see
 * applyStyleSheets). The window can then draw its background while the interface script is
 * still being compiled, so that the web view's own first-frame work overlaps it.
 */
const deferStyleSheets: Plugin = {
  name: "yorl-defer-style-sheets",
  apply: "build",
  transformIndexHtml: {
    order: "post",
    handler: (html) =>
      html.replace(
        /<link rel="stylesheet"([^>]*)>/g,
        `<link rel="stylesheet"$1 media="print" ${DEFERRED_STYLE_SHEET}>`,
      ),
  },
};

/**
 * The boot script (src/boot.ts) is an entry of its own, placed before the interface's entry in
 * the page: module scripts run in the page's order, each once it has arrived, so the small one
 * runs while the large one is still on its way, rather than after it has arrived and been parsed.
 */
const bootScript: Plugin = {
  name: "yorl-boot-script",
  apply: "build",
  transformIndexHtml: {
    order: "post",
    handler: (html, context) => {
      const boot = Object.values(context.bundle ?? {}).find(
        (output) => output.type === "chunk" && output.isEntry && output.name === "boot",
      );
      if (!boot) throw new Error("the boot script was not built");
      // The modules it shares with the entry are asked for before the entry itself, so that
      // they are not queued behind the megabyte.
      const preload = /\s*<link rel="modulepreload"[^>]*>/g;
      const preloads = html.match(preload) ?? [];
      return html
        .replace(preload, "")
        .replace(
          /<script type="module"/,
          `<script type="module" crossorigin src="/${boot.fileName}"></script>${preloads.join("")}\n    <script type="module"`,
        );
    },
  },
};

export default defineConfig({
  plugins: [
    react(),
    tailwindcss(),
    classTablePlugin(fileURLToPath(new URL(".", import.meta.url))),
    deferStyleSheets,
    bootScript,
  ],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  server: { host: "127.0.0.1", port: 1421, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The executable embeds every file of dist/: keep it to the page, the entry module and the
    // chunks of views fetched when first shown, one style sheet and the workers, with no source
    // maps or copied public files. emptyOutDir keeps a chunk of an older build from lingering.
    sourcemap: false,
    // Fonts travel inside the style sheet as data URLs, so no font file is emitted.
    assetsInlineLimit: (file) => (file.endsWith(".woff2") ? true : undefined),
    copyPublicDir: false,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 8192,
    rollupOptions: {
      input: {
        index: fileURLToPath(new URL("./index.html", import.meta.url)),
        boot: fileURLToPath(new URL("./src/boot.ts", import.meta.url)),
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        // Escaped to ASCII, a script is held and parsed as one byte per character: a single
        // "…" in it would make the engine keep the whole source as UTF-16, twice the memory,
        // and lex it more slowly.
        charset: "ascii",
      },
    },
  },
  worker: { format: "es", rollupOptions: { output: { charset: "ascii" } } },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./vitest.setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    // The GraphQL language service checks schema types by class: its modules, run through Vite,
    // import the same graphql module as the interface does, not Node's CommonJS copy of it.
    alias: { "graphql-language-service": "graphql-language-service/esm/index.js" },
    server: { deps: { inline: ["graphql-language-service", "cm6-graphql"] } },
    // Generous per-test limits: a test that waits is judged by what it waits for, not by the
    // speed of the machine that runs it.
    testTimeout: 30000,
  },
});
