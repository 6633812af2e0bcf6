import { createDefaultAuth, type AuthRecord, type OAuthToken } from "@/model/auth-defaults";
import { oauthClientKey } from "./oauth-client";
import { planToken, requestPlan, withConfirmedDestination, withEnteredSecretSaved } from "./token-plan";
import { unconfirmedDestinationSentence } from "./door";

const NOW = 1_000_000;
const SAVED = { url: "https://id.test/token", clientId: "app" };
const OWNER = "w/auth/team";
const bound = (...destinations: { url: string; clientId: string }[]): Partial<AuthRecord> => ({
  secretBindings: { "client-secret": { owner: OWNER, slot: "client-secret", destinations } },
});

function profile(change: (oauth2: AuthRecord["oauth2"]) => void = () => {}, extra: Partial<AuthRecord> = {}) {
  const base = createDefaultAuth();
  const oauth2 = { ...base.oauth2, tokenUrl: SAVED.url, clientId: SAVED.clientId, clientSecret: "s3cret" };
  change(oauth2);
  const auth: AuthRecord = {
    ...base,
    type: "oauth2",
    oauth2,
    secretRefs: { "client-secret": "yorl/w/auth/team/client-secret" },
    secretOwner: { id: OWNER, name: "Team" },
    ...bound(SAVED),
    ...extra,
  };
  return auth;
}

const tokenOf = (auth: AuthRecord, expiresAt?: number, variables = {}): OAuthToken => ({
  accessToken: "at",
  refreshToken: "rt",
  tokenType: "Bearer",
  obtainedAt: 0,
  ...(expiresAt !== undefined ? { expiresAt } : {}),
  client: oauthClientKey({
    ...auth.oauth2,
    tokenUrl: auth.oauth2.tokenUrl.replace("{{idp}}", (variables as { idp?: string }).idp ?? ""),
  }),
});

const sentence = (
  auth: AuthRecord,
  saved: { url: string; clientId: string } | null,
  current: { url: string; clientId: string },
) =>
  unconfirmedDestinationSentence(
    auth,
    "client-secret",
    { owner: OWNER, slot: "client-secret", destinations: saved ? [saved] : [] },
    current,
  );

describe("planToken", () => {
  const moved = profile((o) => (o.tokenUrl = "https://evil.test/token"));
  const renamed = profile((o) => (o.clientId = "other"));

  it.each<[string, AuthRecord, Record<string, string>, object]>([
    ["no OAuth 2 at all", createDefaultAuth(), {}, { need: "none" }],
    ["no token yet, client credentials, saved where it goes", profile(), {}, { need: "obtain", mode: "initial" }],
    [
      "a stored secret with no grant kept",
      profile(() => {}, { secretBindings: undefined }),
      {},
      { need: "refused", error: sentence(profile(), null, SAVED) },
    ],
    ["no token yet, sign-in grant", profile((o) => (o.grantType = "authorization_code")), {}, { need: "authorize" }],
    [
      "the token URL changed in the file",
      moved,
      {},
      { need: "refused", error: sentence(moved, SAVED, { ...SAVED, url: "https://evil.test/token" }) },
    ],
    [
      "the client id changed in the file",
      renamed,
      {},
      { need: "refused", error: sentence(renamed, SAVED, { ...SAVED, clientId: "other" }) },
    ],
    [
      "a secret stored before secrets were bound",
      profile(() => {}, bound()),
      {},
      { need: "refused", error: sentence(profile(), null, SAVED) },
    ],
    [
      "no stored secret to guard (a public client)",
      profile((o) => (o.clientSecret = ""), { ...bound(), secretRefs: {} }),
      {},
      { need: "obtain" },
    ],
    [
      "a secret from a variable, not the store",
      profile(
        (o) => {
          o.tokenUrl = "https://evil.test/token";
          o.clientSecret = "{{secret}}";
        },
        { secretRefs: {} },
      ),
      {},
      { need: "obtain" },
    ],
    [
      "a token URL with variables that resolves where it was saved",
      profile((o) => (o.tokenUrl = "https://{{idp}}/token")),
      { idp: "id.test" },
      { need: "obtain" },
    ],
    [
      "the same token URL under another environment's host",
      profile((o) => (o.tokenUrl = "https://{{idp}}/token")),
      { idp: "elsewhere.test" },
      { need: "refused" },
    ],
  ])("%s", (_, auth, variables, expected) => {
    expect(planToken(auth, variables, NOW)).toMatchObject(expected);
  });

  it("uses a valid held token, renews one that ran out only where it may go, and never renews a moved one", () => {
    const held = profile();
    held.oauth2.token = tokenOf(held, NOW + 60_000);
    expect(planToken(held, {}, NOW)).toMatchObject({ need: "held", token: { accessToken: "at" } });
    held.oauth2.token = tokenOf(held, NOW - 1);
    expect(planToken(held, {}, NOW)).toMatchObject({ need: "obtain", mode: "refresh", held: { refreshToken: "rt" } });
    expect(planToken({ ...held, oauth2: { ...held.oauth2, autoRefresh: false } }, {}, NOW)).toMatchObject({
      need: "expired",
    });
    // A token kept for the old token URL is not this client's: none is held, and the secret stays.
    const drifted = { ...moved, oauth2: { ...moved.oauth2, token: held.oauth2.token } };
    expect(planToken(drifted, {}, NOW)).toMatchObject({ need: "refused" });
    expect(requestPlan(drifted, {}, "refresh")).toMatchObject({ need: "refused" });
  });

  it("saving adds where the secret goes now to those confirmed, one per environment's value", () => {
    const confirmed = withConfirmedDestination(moved, {});
    expect(confirmed.secretBindings?.["client-secret"]?.destinations).toEqual([
      SAVED,
      { url: "https://evil.test/token", clientId: "app" },
    ]);
    expect(planToken(confirmed, {}, NOW)).toMatchObject({ need: "obtain" });
    // Saved under staging, then under prod: both stay confirmed, and switching asks nothing more.
    const templated = profile((o) => (o.tokenUrl = "https://{{idp}}/token"), bound());
    const staging = { idp: "staging.test" };
    const prod = { idp: "prod.test" };
    expect(planToken(templated, staging, NOW)).toMatchObject({ need: "refused" });
    const both = withConfirmedDestination(withConfirmedDestination(templated, staging), prod);
    expect(withConfirmedDestination(both, staging)).toEqual(both);
    for (const values of [staging, prod, staging])
      expect(planToken(both, values, NOW)).toMatchObject({ need: "obtain" });
    expect(planToken(both, { idp: "other.test" }, NOW)).toMatchObject({ need: "refused" });
  });

  it("quotes at most 64 bytes of each destination a file names", () => {
    const long = `https://${"a".repeat(200)}.test/token`;
    const error = (
      planToken(
        profile((o) => (o.tokenUrl = long)),
        {},
        NOW,
      ) as { error: string }
    ).error;
    expect(error).toContain(SAVED.url);
    expect(error).not.toContain(long);
    expect(error).toContain(`${long.slice(0, 64)}…`);
  });
});

describe("a secret entered in this session, saved under one environment", () => {
  const entered = (): AuthRecord => {
    const auth = profile((o) => (o.tokenUrl = "https://{{idp}}/token"), { secretBindings: undefined });
    delete auth.secretRefs;
    return auth;
  };

  it("is bound to the token URL as resolved then, not to its text, and goes to another only once confirmed", () => {
    const saved = withEnteredSecretSaved(entered(), "", { idp: "prod.test" });
    expect(saved.secretBindings?.["client-secret"]?.destinations).toEqual([
      { url: "https://prod.test/token", clientId: "app" },
    ]);
    expect(planToken(saved, { idp: "prod.test" }, NOW)).toMatchObject({ need: "obtain" });
    const staging = planToken(saved, { idp: "staging.test" }, NOW);
    expect(staging).toMatchObject({ need: "refused" });
    if (staging.need !== "refused") return;
    expect(staging.error).toContain("saved for “https://prod.test/token” (client “app”)");
    expect(staging.error).toContain("it would now go to “https://staging.test/token” (client “app”)");
  });

  it("a request's own bearer token is bound to the origin its URL resolves to", () => {
    const auth: AuthRecord = { ...entered(), type: "bearer", bearer: { token: "t0ken", prefix: "Bearer" } };
    const saved = withEnteredSecretSaved(auth, "{{base}}/orders", { base: "https://prod.test" });
    expect(saved.secretBindings?.bearer?.destinations).toEqual([{ url: "https://prod.test" }]);
    // A template is the user's variable, bound nowhere.
    const template = { ...auth, bearer: { token: "{{token}}", prefix: "Bearer" } };
    expect(withEnteredSecretSaved(template, "https://prod.test", {})).toBe(template);
  });
});
