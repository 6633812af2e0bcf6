// @vitest-environment node
import type { AuthContext, AuthSource } from "@/engine/auth/auth-binding";
import { createDefaultAuth, type AuthRecord } from "@/model/auth-defaults";
import {
  authTypeOptions,
  bearerTokenInput,
  chooseAuthType,
  chooseInheritSource,
  editOAuthField,
  inheritChoiceValue,
  inheritStatus,
  offersInheritChoice,
  plainVariablesIn,
  renewalText,
} from "./editor-rules";

const auth = (changes: Partial<AuthRecord> = {}): AuthRecord => ({ ...createDefaultAuth(), ...changes });
const source = (id: string, name: string, record: AuthRecord = auth({ type: "basic" })): AuthSource => ({
  id,
  name,
  auth: record,
});
const token = { accessToken: "t", tokenType: "Bearer" as const, obtainedAt: 0, expiresAt: 10 };

describe("authentication editor rules", () => {
  it.each([
    ["Bearer abc", "abc"],
    ["  bearer\tabc  ", "abc"],
    ["BEARER   abc.def", "abc.def"],
    ["Bearerabc", "Bearerabc"],
    ["abc", "abc"],
  ])("a pasted %j is stored as %j", (typed, stored) => {
    expect(bearerTokenInput(typed)).toBe(stored);
  });

  it("offers five kinds where a record cannot inherit, six otherwise", () => {
    expect(authTypeOptions(false).map((option) => option.value)).toEqual([
      "none",
      "bearer",
      "basic",
      "api-key",
      "oauth2",
    ]);
    expect(authTypeOptions(true)).toHaveLength(6);
  });

  it("switching kinds keeps what was typed; inherit under a schema connection inherits from it", () => {
    const typed = auth({ type: "basic", basic: { username: "u", password: "p" } });
    expect(chooseAuthType(typed, "bearer", {})).toEqual({ ...typed, type: "bearer" });
    expect(chooseAuthType(typed, "inherit", {}).inherit).toEqual({ source: "auto" });
    expect(chooseAuthType(typed, "inherit", { schema: source("s", "API") }).inherit).toEqual({ source: "schema" });
  });

  it("an edit of the OAuth client drops its token; turning renewal off keeps it", () => {
    const held = auth({ type: "oauth2", oauth2: { ...createDefaultAuth().oauth2, token } });
    expect(editOAuthField(held, "scopes", "read").oauth2).toMatchObject({ scopes: "read", token: null });
    expect(editOAuthField(held, "clientAuthentication", "basic").oauth2.token).toBeNull();
    expect(editOAuthField(held, "autoRefresh", false).oauth2).toMatchObject({ autoRefresh: false, token });
  });

  it("names the plain variables a credential uses, once each", () => {
    const variables = [
      { id: "1", name: "user", sensitive: false },
      { id: "2", name: "key", sensitive: true },
      { id: "3", name: "host" },
    ];
    expect(
      plainVariablesIn("typed-{{user}}-{{key}}-{{ host }}-{{user}}-{{missing}}", variables).map((v) => v.id),
    ).toEqual(["1", "3"]);
    expect(plainVariablesIn("plain text", variables)).toEqual([]);
  });

  describe("the inherit panel", () => {
    const a = source("a", "Team");
    const b = source("b", "Admin", auth({ type: "bearer" }));
    const inherit = (inheritance: AuthRecord["inherit"]) => auth({ type: "inherit", inherit: inheritance });

    it("offers a choice with a schema or more than one profile", () => {
      expect(offersInheritChoice({ workspace: a })).toBe(false);
      expect(offersInheritChoice({ workspaceProfiles: [a] })).toBe(false);
      expect(offersInheritChoice({ workspaceProfiles: [a, b] })).toBe(true);
      expect(offersInheritChoice({ schema: source("s", "API"), workspace: a })).toBe(true);
    });

    it.each<[string, AuthRecord["inherit"], AuthContext, string]>([
      ["the schema", { source: "schema" }, { schema: source("s", "API"), workspaceProfiles: [a, b] }, "schema"],
      ["the named profile", { source: "workspace", profileId: "b" }, { workspaceProfiles: [a, b] }, "b"],
      ["where auto leads", { source: "auto" }, { workspace: b, workspaceProfiles: [a, b] }, "b"],
      ["the first profile when nothing resolves", { source: "environment" }, { workspaceProfiles: [a, b] }, "a"],
    ])("shows %s", (_name, inheritance, context, value) => {
      expect(inheritChoiceValue(inherit(inheritance), context)).toBe(value);
    });

    it("a choice sets where the record inherits from", () => {
      expect(chooseInheritSource(inherit({ source: "auto" }), "schema").inherit).toEqual({ source: "schema" });
      expect(chooseInheritSource(inherit({ source: "schema" }), "b").inherit).toEqual({
        source: "workspace",
        profileId: "b",
      });
    });

    it("says where the record comes from, or what stops it", () => {
      expect(inheritStatus(inherit({ source: "workspace", profileId: "b" }), { workspaceProfiles: [a, b] })).toEqual({
        text: "Authentication inherited from Admin · Bearer Token",
      });
      expect(inheritStatus(inherit({ source: "workspace", profileId: "gone" }), { workspaceProfiles: [a] })).toEqual({
        error: "The selected shared authentication profile is unavailable for this request.",
      });
    });
  });

  it.each<[string, Partial<AuthRecord["oauth2"]>, string]>([
    [
      "a refresh token",
      { grantType: "authorization_code", token: { ...token, refreshToken: "r" } },
      "Refresh token available",
    ],
    ["client credentials", { grantType: "client_credentials", token }, "Renews with client credentials"],
    ["a code grant without one", { grantType: "authorization_code", token }, "No refresh token provided"],
  ])("the token panel's renewal line for %s", (_name, oauth2, text) => {
    expect(renewalText(auth({ type: "oauth2", oauth2: { ...createDefaultAuth().oauth2, ...oauth2 } }))).toBe(text);
  });
});
