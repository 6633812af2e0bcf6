// @vitest-environment node
// The lint gate that keeps every sender at the door: a read of a credential slot planted in a
// module that sends is refused, and the door's own module is free to make it.
import path from "node:path";
import { ESLint, Linter } from "eslint";

const WEB = path.resolve(import.meta.dirname, "../../..");

/** The gate's rule as the project's lint configuration applies it to `file`. */
async function gateFor(file: string): Promise<Linter.RuleEntry | undefined> {
  const config = (await new ESLint({ cwd: WEB }).calculateConfigForFile(path.join(WEB, file))) as
    { rules?: Record<string, Linter.RuleEntry> } | undefined;
  return config?.rules?.["no-restricted-syntax"];
}

/** What the rule says of `code`: one message per refused read. */
function refusals(rule: Linter.RuleEntry | undefined, code: string): string[] {
  if (rule === undefined) return [];
  const linter = new Linter();
  return linter
    .verify(code, [
      { languageOptions: { ecmaVersion: "latest", sourceType: "module" } },
      { rules: { "no-restricted-syntax": rule } },
    ])
    .map((m) => m.message);
}

const PLANTED: readonly [string, string][] = [
  ["a client secret", "export const s = (auth) => auth.oauth2.clientSecret;"],
  ["a client secret by destructuring", "export const s = ({ clientSecret }) => clientSecret;"],
  ["a bearer token", "export const s = (auth) => auth.bearer.token;"],
  ["a password", "export const s = (auth) => auth.basic.password;"],
  ["an API key", "export const s = (auth) => auth.apiKey.value;"],
  ["a slot by its helper", 'import { slotValue } from "@/engine"; export const s = (a) => slotValue(a, "bearer");'],
];

describe("the gate on direct reads of stored secrets", () => {
  const senders = [
    "src/engine/http/compile.ts",
    "src/features/composer/dynamic-sending.ts",
    "src/features/graphql/connection/introspection.ts",
    "src/features/traces/connection.ts",
    "src/features/workbench/settings/integration-form-rules.ts",
  ];

  it.each(senders)("refuses every planted read in %s", async (file) => {
    const rule = await gateFor(file);
    for (const [what, code] of PLANTED) {
      const found = refusals(rule, code);
      expect(found, what).toHaveLength(1);
      expect(found[0], what).toContain("only through the door");
    }
    // Asking the door is what a sender does.
    expect(refusals(rule, "export const s = (a, d) => secretFor(a, 'bearer', d);")).toEqual([]);
  });

  it("leaves the door, the editors and the stored records free to read the fields", async () => {
    for (const file of [
      "src/engine/auth/door.ts",
      "src/features/auth/auth-editor.tsx",
      "src/features/workspaces/secrets.ts",
    ]) {
      expect(refusals(await gateFor(file), PLANTED[0]![1]), file).toEqual([]);
    }
  });
});
