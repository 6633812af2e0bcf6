// Proves the size bounds on planted sources before the lint judges the real ones, so that a
// lint that passes is one that would have refused a file or function grown past its bound or its
// ceiling, and holds each ceiling at its file's length. The planted text is linted under the real configuration at the path it would have,
// with the two size rules alone: they need no type information, so the type-aware parse is left
// out to keep this quick.
import { existsSync } from "node:fs";
import path from "node:path";
import { ESLint } from "eslint";
import { FILE_CEILINGS, FILE_LINES, FUNCTION_CEILINGS, FUNCTION_LINES } from "./size-ceilings.js";

const root = import.meta.dirname;
const eslint = new ESLint({
  cwd: root,
  overrideConfig: { languageOptions: { parserOptions: { projectService: false } } },
  ruleFilter: ({ ruleId }) => ruleId === "max-lines" || ruleId === "max-lines-per-function",
});

/** A module of `lines` counted lines, with a comment and a blank line that must not count. */
function plantedFile(lines) {
  const body = Array.from({ length: lines - 1 }, (_, i) => `export const planted${i} = ${i};`);
  return ["// planted", "", ...body, "export {};", ""].join("\n");
}

/** A module whose one function spans `lines` counted lines. */
function plantedFunction(lines) {
  const body = Array.from({ length: lines - 2 }, (_, i) => `  const planted${i} = ${i};`);
  return ["export function planted(): void {", "  // planted", "", ...body, "}", ""].join("\n");
}

const cases = [];
const plant = (file, rule, what, text, refused) => cases.push({ file, rule, what, text, refused });

for (const [file, max] of Object.entries(FILE_CEILINGS)) {
  plant(file, "max-lines", `a file of ${max} lines`, plantedFile(max), false);
  plant(file, "max-lines", `a file of ${max + 1} lines`, plantedFile(max + 1), true);
}
for (const [file, max] of Object.entries(FUNCTION_CEILINGS)) {
  plant(file, "max-lines-per-function", `a function of ${max} lines`, plantedFunction(max), false);
  plant(file, "max-lines-per-function", `a function of ${max + 1} lines`, plantedFunction(max + 1), true);
}
// A file without a ceiling, in each kind of place the bound covers, and the exempt tests.
const bounded = [
  "src/app/planted.ts",
  "src/engine/http/planted.ts",
  "src/model/planted.ts",
  "src/features/persistence/planted.ts",
  "src/features/responses/planted.tsx",
  "src/fields/planted.tsx",
];
for (const file of bounded) {
  plant(file, "max-lines", `a file of ${FILE_LINES} lines`, plantedFile(FILE_LINES), false);
  plant(file, "max-lines", `a file of ${FILE_LINES + 1} lines`, plantedFile(FILE_LINES + 1), true);
  plant(
    file,
    "max-lines-per-function",
    `a function of ${FUNCTION_LINES} lines`,
    plantedFunction(FUNCTION_LINES),
    false,
  );
  plant(
    file,
    "max-lines-per-function",
    `a function of ${FUNCTION_LINES + 1} lines`,
    plantedFunction(FUNCTION_LINES + 1),
    true,
  );
}
plant("src/engine/http/planted.test.ts", "max-lines", "a test of 2000 lines", plantedFile(2000), false);
plant(
  "src/features/responses/testing/planted.ts",
  "max-lines-per-function",
  "a helper of 600 lines",
  plantedFunction(600),
  false,
);

const failures = [];

// A ceiling sits at its file's length: one left above it after the file shrank would let the
// file grow back. The lengths are counted as the rules count them, with a bound of 0 lines.
const counting = new ESLint({
  cwd: root,
  overrideConfig: {
    languageOptions: { parserOptions: { projectService: false } },
    rules: {
      "max-lines": ["error", { max: 0, skipBlankLines: true, skipComments: true }],
      "max-lines-per-function": ["error", { max: 0, skipBlankLines: true, skipComments: true }],
    },
  },
  ruleFilter: ({ ruleId }) => ruleId === "max-lines" || ruleId === "max-lines-per-function",
});
async function longest(file, rule) {
  const [result] = await counting.lintFiles([path.join(root, file)]);
  const counts = (result?.messages ?? [])
    .filter((m) => m.ruleId === rule)
    .map((m) => Number(/\((\d+)\)/.exec(m.message)?.[1] ?? 0));
  return Math.max(0, ...counts);
}
for (const [table, rule, what, bound] of [
  [FILE_CEILINGS, "max-lines", "the file", FILE_LINES],
  [FUNCTION_CEILINGS, "max-lines-per-function", "its longest function", FUNCTION_LINES],
]) {
  for (const [file, max] of Object.entries(table)) {
    if (!existsSync(path.join(root, file))) {
      failures.push(`${file} has a ceiling but is not there: remove its entry`);
      continue;
    }
    const length = await longest(file, rule);
    if (length <= bound) failures.push(`${file}: ${what} has ${length} lines, within the bound: remove its entry`);
    else if (length < max) failures.push(`${file}: ${what} has ${length} lines, under its ceiling of ${max}: lower it`);
  }
}
for (const { file, rule, what, text, refused } of cases) {
  const [result] = await eslint.lintText(text, { filePath: path.join(root, file) });
  const hits = (result?.messages ?? []).filter((m) => m.ruleId === rule);
  const fatal = (result?.messages ?? []).find((m) => m.fatal);
  if (fatal) failures.push(`${file}: ${what} did not parse: ${fatal.message}`);
  else if (refused && hits.length === 0) failures.push(`${file}: ${what} was let through (${rule})`);
  else if (!refused && hits.length > 0) failures.push(`${file}: ${what} was refused: ${hits[0].message}`);
}

for (const failure of failures) console.error(`size self-test: ${failure}`);
if (failures.length > 0) process.exit(1);
console.log(`size self-test: ${cases.length} planted sources judged as intended`);
