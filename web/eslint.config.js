// @ts-check
// Lint for faults, not for style: Prettier owns the layout, tsc owns unused names. The rules kept
// are the recommended type-aware ones of typescript-eslint and the two classic hook rules, plus two
// that hold the shape of the interface together: the IPC bridge is reached only through the
// application services, and no promise is left floating.
import path from "node:path";
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";
import { sizeBlocks } from "./size-ceilings.js";

const IPC_ONLY_IN_SERVICES =
  "Only web/src/app/services may talk to the IPC bridge: features get what they need from the " +
  "application services (useApplicationServices or a port handed in), so that both hosts, the " +
  "desktop and the browser preview, serve them and tests can hand in their own.";

const FEATURES = path.join(import.meta.dirname, "src", "features");

/**
 * Features meet through their index.ts: code outside a feature imports only the feature's
 * folder, never a file inside it, so a feature can rearrange its own files and the shared
 * records live below the features (web/src/model), not inside one that others reach into.
 * A view fetched on first use is exported from the index through the feature's deferred.ts,
 * which names it with import(): re-exporting the view's own file from the index would put it
 * back into the script the window starts with.
 */
const featureBoundaries = {
  meta: {
    type: "problem",
    messages: {
      inner:
        '{{source}} is inside the {{feature}} feature: import "@/features/{{feature}}" (its index.ts), ' +
        "adding what you need there, or move what several features share below them (web/src/model, " +
        "web/src/engine or web/src/fields).",
    },
    schema: [],
  },
  create(context) {
    const file = context.filename;
    const own = path.relative(FEATURES, file).split(path.sep);
    const ownFeature = own[0] !== ".." && own.length > 1 ? own[0] : null;
    const check = (node) => {
      const source = node.source?.value;
      if (typeof source !== "string") return;
      let target;
      if (source.startsWith("@/")) target = path.join(import.meta.dirname, "src", source.slice(2));
      else if (source.startsWith(".")) target = path.resolve(path.dirname(file), source);
      else return;
      const parts = path.relative(FEATURES, target).split(path.sep);
      if (parts[0] === ".." || parts[0] === "" || parts[0] === ownFeature) return;
      if (parts.length === 1 || (parts.length === 2 && /^index(\.tsx?)?$/.test(parts[1]))) return;
      context.report({ node: node.source, messageId: "inner", data: { source, feature: parts[0] } });
    };
    return {
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
    };
  },
};

const THROUGH_THE_DOOR =
  "A stored secret is read for sending only through the door in web/src/engine/auth (secretFor, " +
  "authBinding, requestPlan): it answers the value only to the resource, slot and destination it " +
  "was saved for. Ask it, or holdsSecret where only whether the slot holds one matters.";

/**
 * The modules that send a request, a token request or a dependency request, look up a trace,
 * introspect a schema, configure an integration, or carry a request on (code export, history,
 * copies). None of them reads a secret slot of an authentication record itself, nor reaches the
 * secure store, the secret cache or the credential resolver: what they send, the door answers.
 */
export const SECRET_SENDERS = [
  "src/engine/http/**/*.{ts,tsx}",
  "src/features/composer/**/*.{ts,tsx}",
  "src/features/graphql/**/*.{ts,tsx}",
  "src/features/traces/**/*.{ts,tsx}",
  "src/features/workbench/settings/integration*.{ts,tsx}",
  "src/features/auth/oauth.ts",
  "src/features/auth/token-runs.ts",
  "src/features/auth/token-records.ts",
  "src/features/auth/use-oauth-token.ts",
  "src/features/export/**/*.{ts,tsx}",
  "src/features/history/**/*.{ts,tsx}",
  "src/model/workspace.ts",
  "src/model/schema-binding.ts",
];

/**
 * The modules among them that may read a secret all the same, each for the one reason it is here:
 * the door itself, the wire that puts each value in as a request leaves (and the token request's
 * own wire), the secure store's implementation, and the editors that write the secrets the user
 * types.
 */
export const SECRET_READERS = [
  // The door.
  "src/engine/auth/door.ts",
  // The wire: the one place that hands a request to the native side.
  "src/engine/http/wire.ts",
  // The token request's own wire: it writes the client secret and the refresh token into the form.
  "src/features/auth/oauth.ts",
  // The secure store's implementation.
  "src/features/secure-store/**/*.{ts,tsx}",
  // The editors that write secrets: the integration settings page and its form's save.
  "src/features/workbench/settings/integrations.tsx",
  "src/features/workbench/settings/integration-form-rules.ts",
];

/**
 * Senders that still read a secret themselves until their reads move to the door and the wire:
 * a trace lookup compiles its connection from the integration's stored record, code export masks
 * each credential it writes out, and a schema connection's identity digests the credentials it
 * introspects with. Each entry leaves this list when its module asks the door instead.
 */
export const SENDERS_STILL_READING = [
  "src/features/traces/connection.ts",
  "src/features/export/dependency-script.ts",
  "src/features/graphql/connection/identity.ts",
];

const SLOT_GROUPS = "/^(bearer|basic|apiKey)$/";
const SLOT_FIELDS = [
  ["The bearer token of a record", "bearer", "token"],
  ["The password of a record", "basic", "password"],
  ["The API key of a record", "apiKey", "value"],
];
const NAMED_SECRETS = [
  ["The client secret of a record", "clientSecret"],
  ["The refresh token of a record", "refreshToken"],
];
const STRINGIFY = "CallExpression[callee.object.name='JSON'][callee.property.name='stringify']";

/** The reads of a secret those modules may not make, in every shape a read takes. */
export const SECRET_READS = [
  ...NAMED_SECRETS.flatMap(([slot, field]) => [
    [slot, `MemberExpression[property.name='${field}']`],
    [slot, `MemberExpression[computed=true][property.value='${field}']`],
    [slot, `ObjectPattern > Property[key.name='${field}']`],
    [slot, `ObjectPattern > Property[key.value='${field}']`],
  ]),
  ...SLOT_FIELDS.flatMap(([slot, group, field]) => [
    [slot, `MemberExpression[object.property.name='${group}'][property.name='${field}']`],
    [slot, `MemberExpression[object.property.name='${group}'][property.value='${field}']`],
    [slot, `MemberExpression[object.property.value='${group}'][property.name='${field}']`],
    [slot, `MemberExpression[object.property.value='${group}'][property.value='${field}']`],
    [slot, `Property[key.name='${group}'] > ObjectPattern > Property[key.name='${field}']`],
    [slot, `VariableDeclarator[init.property.name='${group}'] > ObjectPattern > Property[key.name='${field}']`],
  ]),
  // An alias of a slot's group reads its secret under another name.
  [
    "An alias of a credential group",
    `VariableDeclarator[init.type='MemberExpression'][init.property.name=${SLOT_GROUPS}]`,
  ],
  [
    "An alias of a credential group",
    `AssignmentExpression[right.type='MemberExpression'][right.property.name=${SLOT_GROUPS}]`,
  ],
  // A record written out whole carries every secret it holds.
  ["A whole authentication record", `${STRINGIFY}[arguments.0.name=/^auth$|Auth$/]`],
  ["A whole authentication record", `${STRINGIFY}[arguments.0.property.name=/^auth$|Auth$/]`],
  ["The stored secret of a slot", "CallExpression[callee.name='slotValue']"],
].map(([what, selector]) => ({ selector, message: `${what} is read here. ${THROUGH_THE_DOOR}` }));

const STORE_MESSAGE =
  "is reached here, in a module that sends. Only the door and the wire read stored secrets: ask the " +
  "door (secretFor, authBinding, requestPlan), or hand the module what it needs from outside.";

/** The stores of secrets those modules may not reach, whatever they call them. */
export const SECRET_STORES = [
  ["The secure store", "MemberExpression[property.name='secureStore']"],
  ["The secure store", "Property[key.name='secureStore']"],
  ["The secret cache", "MemberExpression[object.name='persistence'][property.name='secure']"],
  ["The secret cache", "MemberExpression[object.property.name='persistence'][property.name='secure']"],
  ["The secret cache", "ImportDeclaration[source.value=/secure-store$/]"],
  ["The credential resolver", "MemberExpression[property.name='credentialResolver']"],
  ["The credential resolver", "Property[key.name='credentialResolver']"],
].map(([store, selector]) => ({ selector, message: `${store} ${STORE_MESSAGE}` }));

export default defineConfig(
  { ignores: ["dist/**", "node_modules/**"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [js.configs.recommended, tseslint.configs.recommendedTypeChecked],
    plugins: { "react-hooks": reactHooks },
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      // A promise is awaited, returned, handed to something that handles its failure, or
      // explicitly dropped with `void` and a comment that says why dropping it is safe.
      "@typescript-eslint/no-floating-promises": "error",
      // Calls of hooks in order, and effects that see the values they use. The other rules of
      // the plugin judge code for the React compiler, which this interface does not use; they
      // flag the "latest value in a ref" pattern the workbench relies on on purpose.
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // tsc's noUnusedLocals and noUnusedParameters already refuse unused names, and the
      // `{ dropped: _dropped, ...kept }` idiom that tsc accepts would be flagged here.
      "@typescript-eslint/no-unused-vars": "off",
      // An `async` function without `await` still turns a throw into a rejection, which callers
      // rely on; there is no fault to find.
      "@typescript-eslint/require-await": "off",
      // Interfaces here declare members in method syntax and are implemented by object literals
      // of closures, which never read `this`; the rule cannot tell and flags every destructuring.
      "@typescript-eslint/unbound-method": "off",
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/app/services/**", "src/platform/**"],
    rules: {
      "@typescript-eslint/no-restricted-imports": [
        "error",
        { patterns: [{ group: ["@/platform/ipc", "**/platform/ipc"], message: IPC_ONLY_IN_SERVICES }] },
      ],
    },
  },
  {
    files: SECRET_SENDERS,
    ignores: ["src/**/*.test.{ts,tsx}", "src/**/testing/**", ...SECRET_READERS, ...SENDERS_STILL_READING],
    rules: { "no-restricted-syntax": ["error", ...SECRET_READS, ...SECRET_STORES] },
  },
  {
    // Tests may drive a feature's inner parts; production code goes through the index.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/**/*.test.{ts,tsx}", "src/**/testing/**"],
    plugins: { yorl: { rules: { "feature-boundaries": featureBoundaries } } },
    rules: { "yorl/feature-boundaries": "error" },
  },
  // The interface stays made of parts one can read whole: a file or function that grows past
  // its bound wants a module, a hook or a component of its own, not more branches in the one it
  // is in. The few that were longer when the bound reached them have a ceiling at that length
  // (size-ceilings.js), so that they can only shrink.
  ...sizeBlocks,
  {
    // Tests reach into answers loosely and fake the bridge and its stores; what they must not
    // do is leave a promise unawaited, so that rule stays.
    files: ["src/**/*.test.{ts,tsx}", "src/**/testing/**"],
    rules: {
      "@typescript-eslint/no-explicit-any": "off",
      "@typescript-eslint/no-unsafe-argument": "off",
      "@typescript-eslint/no-unsafe-assignment": "off",
      "@typescript-eslint/no-unsafe-call": "off",
      "@typescript-eslint/no-unsafe-member-access": "off",
      "@typescript-eslint/no-unsafe-return": "off",
      "@typescript-eslint/only-throw-error": "off",
      "@typescript-eslint/prefer-promise-reject-errors": "off",
    },
  },
);
