import { createDefaultAuth, type AuthRecord, type OAuthToken } from "@/model/auth-defaults";
import { oauthClientKey } from "./oauth-client";
import {
  destinationChangedMessage,
  destinationUnconfirmedMessage,
  planToken,
  requestPlan,
  withConfirmedDestination,
} from "./token-plan";

const NOW = 1_000_000;
const SAVED = { tokenUrl: "https://id.test/token", clientId: "app" };

function profile(change: (oauth2: AuthRecord["oauth2"]) => void = () => {}, extra: Partial<AuthRecord> = {}) {
  const base = createDefaultAuth();
  const oauth2 = { ...base.oauth2, tokenUrl: SAVED.tokenUrl, clientId: SAVED.clientId, clientSecret: "s3cret" };
  change(oauth2);
  const auth: AuthRecord = {
    ...base,
    type: "oauth2",
    oauth2,
    secretRefs: { "client-secret": "yorl/w/auth/team/client-secret" },
    secretBinding: SAVED,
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

describe("planToken", () => {
  const moved = profile((o) => (o.tokenUrl = "https://evil.test/token"));
  const renamed = profile((o) => (o.clientId = "other"));

  it.each<[string, AuthRecord, Record<string, string>, object]>([
    ["no OAuth 2 at all", createDefaultAuth(), {}, { need: "none" }],
    ["no token yet, client credentials, saved where it goes", profile(), {}, { need: "obtain", mode: "initial" }],
    [
      "a record no shared file can change (no binding kept)",
      profile(() => {}, { secretBinding: undefined }),
      {},
      {
        need: "obtain",
      },
    ],
    ["no token yet, sign-in grant", profile((o) => (o.grantType = "authorization_code")), {}, { need: "authorize" }],
    [
      "the token URL changed in the file",
      moved,
      {},
      { need: "refused", error: destinationChangedMessage(SAVED, { ...SAVED, tokenUrl: "https://evil.test/token" }) },
    ],
    [
      "the client id changed in the file",
      renamed,
      {},
      { need: "refused", error: destinationChangedMessage(SAVED, { ...SAVED, clientId: "other" }) },
    ],
    [
      "a secret stored before secrets were bound",
      profile(() => {}, { secretBinding: null }),
      {},
      { need: "refused", error: destinationUnconfirmedMessage(SAVED) },
    ],
    [
      "no stored secret to guard (a public client)",
      profile((o) => (o.clientSecret = ""), { secretBinding: null, secretRefs: {} }),
      {},
      { need: "obtain" },
    ],
    [
      "a secret from a variable, not the store",
      profile((o) => (o.tokenUrl = "https://evil.test/token"), { secretRefs: {} }),
      {},
      { need: "obtain" },
    ],
    [
      "a token URL with variables that resolves where it was saved",
      profile((o) => (o.tokenUrl = "https://{{idp}}/token"), { secretBinding: SAVED }),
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

  it("saving binds the secret to where it goes now, with the variables in use", () => {
    const confirmed = withConfirmedDestination(moved, {});
    expect(confirmed.secretBinding).toEqual({ tokenUrl: "https://evil.test/token", clientId: "app" });
    expect(planToken(confirmed, {}, NOW)).toMatchObject({ need: "obtain" });
    const templated = withConfirmedDestination(
      profile((o) => (o.tokenUrl = "https://{{idp}}/token")),
      { idp: "id.test" },
    );
    expect(templated.secretBinding).toEqual(SAVED);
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
    expect(error).toContain(SAVED.tokenUrl);
    expect(error).not.toContain(long);
    expect(error).toContain(`${long.slice(0, 64)}…`);
  });
});
