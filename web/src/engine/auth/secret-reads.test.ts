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
  ["a client secret by a computed member", 'export const s = (auth) => auth.oauth2["clientSecret"];'],
  ["a bearer token", "export const s = (auth) => auth.bearer.token;"],
  ["a bearer token by a computed member", 'export const s = (auth) => auth["bearer"]["token"];'],
  ["a bearer token by destructuring", "export const s = ({ bearer: { token } }) => token;"],
  [
    "a bearer token by destructuring its group",
    "export const s = (auth) => { const { token } = auth.bearer; return token; };",
  ],
  ["a bearer token through an alias", "export const s = (auth) => { const b = auth.bearer; return b.token; };"],
  ["a password", "export const s = (auth) => auth.basic.password;"],
  ["a password through an alias", "export let b; export const s = (auth) => { b = auth.basic; return b.password; };"],
  ["an API key", "export const s = (auth) => auth.apiKey.value;"],
  ["an API key by a computed member", 'export const s = (auth) => auth.apiKey["value"];'],
  ["a refresh token", "export const s = (auth) => auth.oauth2.token?.refreshToken;"],
  ["a refresh token by destructuring", "export const s = ({ refreshToken }) => refreshToken;"],
  ["a whole record written out", "export const s = (auth) => JSON.stringify(auth);"],
  ["a whole record written out from its owner", "export const s = (request) => JSON.stringify(request.auth);"],
  ["a slot by its helper", 'import { slotValue } from "@/engine"; export const s = (a) => slotValue(a, "bearer");'],
  ["the secure store", "export const s = (services, r) => services.secureStore.get(r);"],
  ["the secure store by destructuring", "export const s = ({ secureStore }, r) => secureStore.get(r);"],
  ["the secret cache", "export const s = (services, r) => services.persistence.secure.get(r);"],
  [
    "the secret cache's module",
    'import { SecureValueCache } from "@/features/secure-store"; export const s = SecureValueCache;',
  ],
  ["the credential resolver", "export const s = (services, v) => services.credentialResolver.resolve(v);"],
  [
    "the credential resolver by destructuring",
    "export const s = ({ credentialResolver }, v) => credentialResolver.resolve(v);",
  ],
];

/** A module of each kind that sends, or carries a request on. */
const SENDERS = [
  ["the engine's compile", "src/engine/http/compile.ts"],
  ["the composer", "src/features/composer/dynamic-sending.ts"],
  ["schema introspection", "src/features/graphql/connection/introspection.ts"],
  ["the trace lookup", "src/features/traces/use-trace-lookup.ts"],
  ["the integration form", "src/features/workbench/settings/integration-settings-form.tsx"],
  ["the token runs", "src/features/auth/token-runs.ts"],
  ["the token records", "src/features/auth/token-records.ts"],
  ["the editor's token run", "src/features/auth/use-oauth-token.ts"],
  ["code export", "src/features/export/request-code.ts"],
  ["history", "src/features/history/historical.ts"],
  ["copies of a document", "src/model/workspace.ts"],
  ["a schema's bound copy", "src/model/schema-binding.ts"],
];

describe("the gate on reads of stored secrets", () => {
  it.each(SENDERS)("refuses every planted read in %s (%s)", async (_, file) => {
    const rule = await gateFor(file);
    for (const [what, code] of PLANTED) {
      const found = refusals(rule, code);
      expect(found.length, what).toBeGreaterThan(0);
      expect(found[0], what).toMatch(/only through the door|Only the door and the wire/);
    }
    // Asking the door is what a sender does, as is asking whether a slot holds a secret.
    expect(refusals(rule, "export const s = (a, d) => secretFor(a, 'bearer', d);")).toEqual([]);
    expect(refusals(rule, "export const s = (a) => holdsSecret(a, 'bearer') && a.bearer.prefix;")).toEqual([]);
  });

  it("leaves the door, the stored records, the secure store and the editors that write secrets free to read them", async () => {
    for (const file of [
      "src/engine/auth/door.ts",
      "src/features/auth/auth-editor.tsx",
      "src/features/workspaces/secrets.ts",
      "src/features/secure-store/secure-store.ts",
      "src/features/workbench/settings/integrations.tsx",
    ]) {
      expect(refusals(await gateFor(file), PLANTED[0]![1]), file).toEqual([]);
    }
  });
});
