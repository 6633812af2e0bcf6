import { describe, expect, it } from "vitest";
import { createWorkspace, type Variable, type Workspace } from "@/model/workspace";
import { ageText, resolutionErrorText } from "./cached-result";
import { renameTemplateReferences } from "./template-renames";
import { insertVariable, tokenAtCaret } from "@/fields/template-token";
import {
  canSaveDraft,
  savedVariable,
  validateVariableName,
  variableDisplayText,
  type NameContext,
  type VariablesScope,
} from "./variable-rules";

const variable = (id: string, name: string, patch: Partial<Variable> = {}): Variable =>
  ({ id, name, enabled: true, sensitive: false, kind: "static", value: "", ...patch }) as Variable;

function fixture() {
  const current: Workspace = {
    ...createWorkspace("Current"),
    id: "w1",
    variables: [variable("wv", "host"), variable("wt", "token")],
    environments: [{ id: "e1", name: "Staging", variables: [variable("ev", "region"), variable("eu", "user")] }],
  };
  const other: Workspace = {
    ...createWorkspace("Other"),
    id: "w2",
    variables: [variable("ov", "tenant")],
    environments: [{ id: "e2", name: "Prod", variables: [variable("op", "shard")] }],
  };
  const globals = [variable("gv", "apiBase"), variable("gk", "locale")];
  return { current, other, globals };
}

function contextFor(scope: VariablesScope, persistedId?: string): NameContext {
  const { current, other, globals } = fixture();
  const list =
    scope === "workspace"
      ? current.variables
      : scope === "global"
        ? globals
        : (current.environments.find((e) => `environment:${e.id}` === scope)?.variables ?? []);
  return {
    scope,
    list,
    workspace: current,
    workspaces: [current, other],
    globalVariables: globals,
    persisted: persistedId === undefined ? undefined : list.find((v) => v.id === persistedId),
  };
}

describe("variable names", () => {
  it.each<[string, VariablesScope, string, string | undefined, string | null]>([
    ["blank", "workspace", "   ", undefined, "Enter a variable name."],
    ["braces", "workspace", "a{b", undefined, "Variable names cannot contain braces."],
    ["same scope, trimmed", "workspace", " host ", undefined, "Variable “host” already exists."],
    ["global scope, trimmed", "global", "\tlocale ", undefined, "Variable “locale” already exists."],
    ["a global renamed into another global's name", "global", "apiBase ", "gk", "Variable “apiBase” already exists."],
    [
      "workspace over a global",
      "workspace",
      "apiBase",
      undefined,
      "Variable “apiBase” already exists in an effective namespace.",
    ],
    [
      "global over this workspace's variable",
      "global",
      "host",
      undefined,
      "Variable “host” already exists in this workspace.",
    ],
    [
      "global over this workspace's environment",
      "global",
      "region",
      undefined,
      "Variable “region” already exists in this workspace.",
    ],
    [
      "environment over a global",
      "environment:e1",
      "locale",
      undefined,
      "Variable “locale” already exists in the effective namespace.",
    ],
    ["global over another workspace", "global", "shard", undefined, "Variable “shard” already exists in a workspace."],
    [
      "rename into a name an environment holds",
      "workspace",
      "region",
      "wv",
      "Variable “region” already exists in an affected scope in “Current”.",
    ],
    ["a new workspace variable may share an environment's name", "workspace", "region", undefined, null],
    ["an unchanged name of a saved variable", "workspace", "host", "wv", null],
    ["a free name", "global", "timeout", undefined, null],
  ])("%s", (_case, scope, name, persistedId, expected) => {
    const context = contextFor(scope, persistedId);
    const draft = variable(persistedId ?? "new", name);
    expect(validateVariableName(draft, context)).toBe(expected);
  });
});

describe("renaming templates", () => {
  const renames = new Map([["host", "server"]]);
  it.each([
    ["plain", "https://{{host}}/a", "https://{{server}}/a"],
    ["spaces kept", "{{ host }} and {{host  }}", "{{ server }} and {{server  }}"],
    ["other names untouched", "{{hostname}} {{ host_2 }}", "{{hostname}} {{ host_2 }}"],
    ["percent-encoded, any case", "https://x.test/?q=%7b%7Bhost%7D%7d", "https://x.test/?q=%7B%7Bserver%7D%7D"],
    ["percent-encoded with spaces", "a%7B%7B%20host%20%7D%7Db", "a%7B%7B%20server%20%7D%7Db"],
    ["undecodable stays", "%7B%7B%E0%A4%A%7D%7D {{host}}", "%7B%7B%E0%A4%A%7D%7D {{server}}"],
    ["encoded other name stays as written", "%7b%7bhostname%7d%7d", "%7b%7bhostname%7d%7d"],
  ])("%s", (_case, text, expected) => {
    expect(renameTemplateReferences(text, renames)).toBe(expected);
  });
});

describe("the template at the caret", () => {
  it.each<[string, number, ReturnType<typeof tokenAtCaret>]>([
    ["{{ho", 4, { start: 0, end: 4, name: "ho", complete: false }],
    ["a {{ host }} b", 6, { start: 2, end: 12, name: "host", complete: true }],
    ["{{a}} x", 7, null],
    ["{{a}}", 5, null],
    ["no braces", 3, null],
    ["{{a}} {{b", 9, { start: 6, end: 9, name: "b", complete: false }],
  ])("%j at %i", (text, caret, expected) => {
    expect(tokenAtCaret(text, caret)).toEqual(expected);
  });

  it("inserts the chosen name over the typed part and puts the caret after it", () => {
    const token = tokenAtCaret("https://{{ho/x", 12)!;
    expect(insertVariable("https://{{ho/x", token, "host")).toEqual({ text: "https://{{host}}/x", caret: 16 });
  });
});

describe("showing variables", () => {
  it.each<[string, Variable, string]>([
    ["sensitive static", variable("a", "a", { sensitive: true, value: "x" }), "********"],
    ["empty static", variable("a", "a"), "Empty value"],
    ["plain static", variable("a", "a", { value: "v1" }), "v1"],
    [
      "external secret",
      { id: "a", name: "a", enabled: true, sensitive: true, kind: "external-secret", provider: "vault", key: "db" },
      "vault: db",
    ],
    [
      "dynamic with its source",
      { ...variable("a", "a"), kind: "dynamic-request", documentId: "d1", expression: "$.id" } as Variable,
      "Login → $.id",
    ],
    [
      "dynamic without its source",
      { ...variable("a", "a"), kind: "dynamic-request", documentId: "gone", expression: "$" } as Variable,
      "Missing request → $",
    ],
  ])("%s", (_case, shown, text) => {
    expect(variableDisplayText(shown, [{ id: "d1", name: "Login" }])).toBe(text);
  });

  it.each([
    [59_999, "59s ago"],
    [60_000, "1m ago"],
    [3_599_999, "59m ago"],
    [7_200_000, "2h ago"],
  ])("ages %i ms as %s", (elapsed, text) => {
    expect(ageText(1_000_000, 1_000_000 + elapsed)).toBe(text);
  });

  it("tells a dependency cycle by pointing at the chain", () => {
    expect(resolutionErrorText("Dynamic variable dependency cycle: a -> b -> a")).toBe(
      "Circular dependency. See the chain below.",
    );
    expect(resolutionErrorText("Request failed")).toBe("Request failed");
  });
});

describe("saving a variable", () => {
  it.each<[VariablesScope, string]>([
    ["workspace", "yorl/w1/variables/v"],
    ["global", "yorl/global/variables/v"],
    ["environment:e1", "yorl/w1/environments/e1/v"],
  ])("gives a sensitive %s variable its secret reference once", (scope, prefix) => {
    const first = savedVariable(variable("v", " key ", { sensitive: true, value: "s" }), "w1", scope);
    expect(first).toMatchObject({ name: "key", loaded: true });
    expect(first.kind === "static" && first.secretRef).toContain(prefix);
    const again = savedVariable({ ...first, value: "changed" }, "w1", scope);
    expect(again.kind === "static" && again.secretRef).toBe(first.kind === "static" && first.secretRef);
  });

  it("keeps a plain static variable bare", () => {
    const stored = savedVariable(
      { ...variable("v", "k", { value: "x" }), loaded: true, secretRef: "yorl/w1/variables/v" } as Variable,
      "w1",
      "workspace",
    );
    expect(stored).toEqual({ id: "v", name: "k", enabled: true, sensitive: false, kind: "static", value: "x" });
  });
});

describe("saving a secret that was not read", () => {
  const unread = variable("p", "password", {
    kind: "static",
    sensitive: true,
    secretRef: "r-p",
    loaded: false,
    value: "",
  });
  it.each([
    ["kept sensitive", unread, true, { secretRef: "r-p", loaded: false }],
    ["typed over", { ...unread, value: "new", loaded: true }, true, { secretRef: "r-p", loaded: true, value: "new" }],
  ])("%s", (_name, draft, savable, expected) => {
    expect(canSaveDraft(draft, null)).toBe(savable);
    expect(savedVariable(draft, "w", "environment:e")).toMatchObject(expected);
  });
  it("refuses to make it plain, which would save the empty stand-in", () => {
    expect(canSaveDraft({ ...unread, sensitive: false }, null)).toBe(false);
  });
});
