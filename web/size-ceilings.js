// @ts-check
// How long the interface's files and functions may be. Every file under the bound's folders
// holds at most FILE_LINES lines and every function at most FUNCTION_LINES (blank lines and
// comments not counted). The files that were already longer when the bound reached them keep a
// ceiling of their own, at the length they had then: one may only shrink such a file, never
// grow it, and whoever shrinks one lowers its number here to the new length (a file whose length
// falls within the bound leaves the table). size-ceilings.selftest.mjs plants a file and a
// function one line past each bound and ceiling and expects the lint to refuse them, and
// refuses a ceiling left above its file's length.

export const FILE_LINES = 400;
export const FUNCTION_LINES = 150;

/** The folders the bound covers; tests and their fixtures are exempt. */
export const BOUNDED = [
  "src/app/**/*.{ts,tsx}",
  "src/engine/**/*.{ts,tsx}",
  "src/model/**/*.{ts,tsx}",
  "src/features/**/*.{ts,tsx}",
  "src/fields/**/*.tsx",
];
export const EXEMPT = ["src/**/*.test.{ts,tsx}", "src/**/testing/**", "src/**/testing.ts", "src/**/__fixtures__/**"];

/** Files longer than FILE_LINES: the most lines each may have. */
export const FILE_CEILINGS = {
  "src/engine/http/transport.ts": 480,
  "src/features/export/dependency-script.ts": 502,
  "src/features/persistence/manager.ts": 647,
  "src/features/workspaces/assemble.ts": 507,
};

/** Files whose longest function is longer than FUNCTION_LINES: the most lines any may have. */
export const FUNCTION_CEILINGS = {
  "src/features/dynamic-variables/resolve.ts": 235,
  "src/features/export/dependency-script.ts": 192,
  "src/features/responses/large-response-viewer.tsx": 240,
  "src/features/responses/response-panel.tsx": 267,
  "src/features/workspaces/normalize.ts": 254,
};

const counted = { skipBlankLines: true, skipComments: true };

/** The lint blocks: the bound, then one block per ceiling, which overrides it for its file. */
export const sizeBlocks = [
  {
    files: BOUNDED,
    ignores: EXEMPT,
    rules: {
      "max-lines": ["error", { max: FILE_LINES, ...counted }],
      "max-lines-per-function": ["error", { max: FUNCTION_LINES, ...counted }],
    },
  },
  ...Object.entries(FILE_CEILINGS).map(([file, max]) => ({
    files: [file],
    rules: { "max-lines": ["error", { max, ...counted }] },
  })),
  ...Object.entries(FUNCTION_CEILINGS).map(([file, max]) => ({
    files: [file],
    rules: { "max-lines-per-function": ["error", { max, ...counted }] },
  })),
];
