import { createDefaultAuth, type AuthRecord, type AuthSecretSlot, type SecretGrant } from "@/model/auth-defaults";
import { authBinding } from "./auth-binding";
import { fingerprint } from "@/model/typed-secrets";
import { withoutSecretRefs } from "@/model/workspace-records";
import { noteSent, originDestination, secretFor, withConfirmedSecret, withSavedDestination } from "./door";
import { secretDestination } from "./token-plan";

const SLOTS: readonly AuthSecretSlot[] = ["bearer", "password", "api-key", "client-secret"];
const OWNERS = ["w/requests/r1", "w/schemas/s1", "w/integrations/i1", "w/auth/team"] as const;
const OTHER_OWNER = "w/requests/r2";
const HERE = { url: "https://api.test", clientId: "app" };
const ELSEWHERE = { url: "https://evil.test", clientId: "app" };

/** A record of `owner` that holds "s3cret" in `slot` under a stored reference, with `grant`. */
function record(owner: string, slot: AuthSecretSlot, grant: SecretGrant | undefined): AuthRecord {
  const auth = createDefaultAuth();
  auth.bearer.token = "s3cret";
  auth.basic = { username: "u", password: "s3cret" };
  auth.apiKey = { name: "X-Key", value: "s3cret", placement: "header" };
  auth.oauth2 = { ...auth.oauth2, clientSecret: "s3cret" };
  auth.secretRefs = { [slot]: `yorl/${owner}/${slot}` };
  auth.secretOwner = { id: owner, name: "Orders" };
  if (grant) auth.secretBindings = { [slot]: grant };
  return auth;
}

type Case = [string, (owner: string, slot: AuthSecretSlot) => SecretGrant | undefined, "value" | "confirm" | "refused"];
const otherSlot = (slot: AuthSecretSlot) => SLOTS.find((s) => s !== slot)!;
const CASES: Case[] = [
  ["owner, slot and destination as saved", (owner, slot) => ({ owner, slot, destinations: [HERE] }), "value"],
  [
    "one of several confirmed destinations",
    (owner, slot) => ({ owner, slot, destinations: [ELSEWHERE, HERE] }),
    "value",
  ],
  ["another destination", (owner, slot) => ({ owner, slot, destinations: [ELSEWHERE] }), "confirm"],
  [
    "the same URL for another client",
    (owner, slot) => ({ owner, slot, destinations: [{ ...HERE, clientId: "other" }] }),
    "confirm",
  ],
  ["another resource's secret", (_owner, slot) => ({ owner: OTHER_OWNER, slot, destinations: [HERE] }), "refused"],
  ["another slot's secret", (owner, slot) => ({ owner, slot: otherSlot(slot), destinations: [HERE] }), "refused"],
  ["a secret no credential slot holds", (owner) => ({ owner, slot: null, destinations: [HERE] }), "refused"],
  [
    "a grant of no owner, of a secret its own path places",
    (_owner, slot) => ({ owner: null, slot, destinations: [HERE] }),
    "value",
  ],
  ["a stored secret with no grant", () => undefined, "confirm"],
  ["a grant saved for no destination yet", (owner, slot) => ({ owner, slot, destinations: [] }), "confirm"],
];

describe("the door to stored secrets", () => {
  const table = OWNERS.flatMap((owner) =>
    SLOTS.flatMap((slot) => CASES.map(([name, grant, expected]) => [owner, slot, name, grant, expected] as const)),
  );
  it.each(table)("%s, %s: %s", (owner, slot, _name, grantOf, expected) => {
    const auth = record(owner, slot, grantOf(owner, slot));
    const answer = secretFor(auth, slot, HERE);
    if (expected === "value") {
      expect(answer).toEqual({ value: "s3cret" });
      return;
    }
    expect(answer.refused).toBeDefined();
    expect(answer.refused).not.toContain("s3cret");
    expect(answer.refused).toContain("“Orders”");
    if (expected === "refused") {
      // Another resource's or slot's secret is never granted here: the user enters one anew.
      expect(answer.confirm).toBeUndefined();
      expect(answer.refused).toContain("Nothing was sent");
      return;
    }
    // Both destinations are named, and confirming adds the one named now to the set.
    expect(answer.refused).toContain(`“${HERE.url}”`);
    expect(answer.refused).toContain("it would now go to");
    const confirmed = withConfirmedSecret(auth, answer.confirm!);
    expect(confirmed.secretBindings?.[slot]?.destinations).toContainEqual(HERE);
    expect(confirmed.secretBindings?.[slot]?.destinations).toHaveLength(
      (auth.secretBindings?.[slot]?.destinations.length ?? 0) + 1,
    );
    expect(secretFor(confirmed, slot, HERE)).toEqual({ value: "s3cret" });
  });

  it("answers a secret an import wrote only where its grant names the owner; unbound, its owner is unknown", () => {
    for (const owner of OWNERS) {
      for (const slot of SLOTS) {
        const imported = (grant: SecretGrant | undefined) => ({
          ...record(owner, slot, grant),
          secretRefs: { [slot]: "yorl/w/imports/postman/secret-1" },
        });
        for (const grant of [undefined, { owner: null, slot, destinations: [HERE] }]) {
          const answer = secretFor(imported(grant), slot, HERE);
          expect(answer.refused).toMatch(/whose owner is unknown.*Nothing was sent: enter the .* again in “Orders”/);
          expect(answer.confirm).toBeUndefined();
        }
        expect(secretFor(imported({ owner, slot, destinations: [HERE] }), slot, HERE)).toEqual({ value: "s3cret" });
      }
    }
  });

  it("answers a template of variables and a plain text the file gave as they stand, anywhere", () => {
    for (const slot of SLOTS) {
      const template = record("w/requests/r1", slot, undefined);
      delete template.secretRefs;
      for (const group of [template.bearer, template.basic, template.apiKey, template.oauth2]) {
        if ("token" in group) group.token = "{{token}}";
        if ("password" in group) group.password = "{{token}}";
        if ("value" in group) group.value = "{{token}}";
        if ("clientSecret" in group) group.clientSecret = "{{token}}";
      }
      expect(secretFor(template, slot, ELSEWHERE)).toEqual({ value: "{{token}}" });
      const plain = { ...record("w/requests/r1", slot, undefined), plainInFile: { [slot]: fingerprint("s3cret") } };
      delete plain.secretRefs;
      expect(secretFor(plain, slot, ELSEWHERE)).toEqual({ value: "s3cret" });
      // Once the user enters another value there it is theirs, bound where it first goes.
      const entered = { ...plain, plainInFile: { [slot]: fingerprint("old") } };
      noteSent(entered, slot, HERE);
      expect(secretFor(entered, slot, ELSEWHERE).refused).toContain("“https://evil.test”");
    }
  });

  it("a slot left empty because the file named a refused reference sends nothing and says why, until a value is typed", () => {
    for (const slot of SLOTS) {
      const auth = record("w/requests/r1", slot, undefined);
      const message = `The ${slot} that “Orders” names in its file was saved as a secret of another resource.`;
      const emptied = {
        ...auth,
        bearer: { ...auth.bearer, token: "" },
        basic: { ...auth.basic, password: "" },
        apiKey: { ...auth.apiKey, value: "" },
        oauth2: { ...auth.oauth2, clientSecret: "" },
        setAsideSecrets: { [slot]: { reference: "yorl/w/auth/team/client-secret", message } },
      };
      delete emptied.secretRefs;
      expect(secretFor(emptied, slot, HERE)).toEqual({ refused: message });
      expect(
        secretFor({ ...emptied, ...record("w/requests/r1", slot, undefined), secretRefs: {} }, slot, HERE),
      ).toEqual({ value: "s3cret" });
    }
    const bearer = { ...record("w/requests/r1", "bearer", undefined), type: "bearer" as const };
    const planted = {
      ...bearer,
      bearer: { ...bearer.bearer, token: "" },
      setAsideSecrets: { bearer: { reference: "yorl/w/auth/team/client-secret", message: "Nothing was sent." } },
    };
    expect(authBinding(planted, "https://api.test/orders")).toMatchObject({ error: "Nothing was sent." });
  });

  it("saving binds the record's secret to its own owner and adds the destination once", () => {
    const auth = { ...record("w/requests/r1", "client-secret", undefined), type: "oauth2" as const };
    const once = withSavedDestination(auth, HERE);
    expect(once.secretBindings?.["client-secret"]).toEqual({
      owner: "w/requests/r1",
      slot: "client-secret",
      destinations: [HERE],
    });
    expect(withSavedDestination(once, HERE)).toEqual(once);
    expect(withSavedDestination(once, ELSEWHERE).secretBindings?.["client-secret"]?.destinations).toEqual([
      HERE,
      ELSEWHERE,
    ]);
  });

  it("destinations: a request's origin, a token URL with its client, each resolved with the values now", () => {
    expect(originDestination(" https://API.test:443/v1/orders?x=1 ")).toEqual({ url: "https://api.test" });
    expect(originDestination("{{base}}/orders")).toEqual({ url: "{{base}}/orders" });
    const oauth2 = { ...createDefaultAuth().oauth2, tokenUrl: "https://{{idp}}/token", clientId: " {{client}} " };
    expect(secretDestination(oauth2, { idp: "id.test", client: "app" })).toEqual({
      url: "https://id.test/token",
      clientId: "app",
    });
  });

  it("a request's own credential goes only to an origin confirmed for it", () => {
    const auth: AuthRecord = {
      ...record("w/requests/r1", "bearer", {
        owner: "w/requests/r1",
        slot: "bearer",
        destinations: [{ url: "https://api.test" }],
      }),
      type: "bearer",
    };
    expect(authBinding(auth, "https://api.test/orders").binding?.value).toBe("Bearer s3cret");
    const moved = authBinding(auth, "https://evil.test/orders");
    expect(moved.binding).toBeUndefined();
    expect(moved.error).toContain("“https://evil.test”");
    expect(moved.refusal?.confirm?.destination).toEqual({ url: "https://evil.test" });
    // A profile's client secret put in a request's bearer slot by a file is refused outright.
    const planted: AuthRecord = {
      ...auth,
      secretBindings: { bearer: { owner: "w/auth/team", slot: "client-secret", destinations: [] } },
    };
    const refused = authBinding(planted, "https://api.test/orders");
    expect([refused.binding, refused.refusal?.confirm]).toEqual([undefined, undefined]);
    expect(refused.error).toContain("client secret of another resource (auth/team)");
  });

  describe("every resource's every slot, in every state, goes only where it was confirmed", () => {
    const KINDS = {
      request: "w/requests/r1",
      connection: "w/schemas/s1",
      profile: "w/auth/team",
      integration: "w/integrations/i1",
    };
    const STATES = ["typed since the start", "read with a grant", "no grant", "a copy"] as const;
    const here = (slot: AuthSecretSlot) => (slot === "client-secret" ? HERE : { url: "https://api.test" });
    const other = (slot: AuthSecretSlot) => (slot === "client-secret" ? ELSEWHERE : { url: "https://evil.test" });
    /** The record of `owner` holding `value` in `slot`, in `state`; a typed value was first sent `here`. */
    function inState(owner: string, slot: AuthSecretSlot, state: (typeof STATES)[number], value: string): AuthRecord {
      const auth = record(owner, slot, { owner, slot, destinations: [here(slot)] });
      auth.bearer.token = auth.basic.password = auth.apiKey.value = auth.oauth2.clientSecret = value;
      switch (state) {
        case "typed since the start": {
          const typed = { ...auth };
          delete typed.secretRefs;
          delete typed.secretBindings;
          noteSent(typed, slot, here(slot));
          return typed;
        }
        case "read with a grant":
          return auth;
        case "no grant":
          delete auth.secretBindings;
          return auth;
        case "a copy":
          return { ...withoutSecretRefs(auth), secretOwner: { id: "w/requests/copy", name: "Orders" } };
      }
    }
    const table = Object.entries(KINDS).flatMap(([kind, owner]) =>
      SLOTS.flatMap((slot) => STATES.map((state) => [kind, slot, state, owner] as const)),
    );
    it.each(table)("%s, %s, %s", (_kind, slot, state, owner) => {
      const value = `s3cret ${owner} ${slot} ${state}`;
      const auth = inState(owner, slot, state, value);
      const elsewhere = secretFor(auth, slot, other(slot));
      expect(elsewhere.refused).toContain(`it would now go to “${other(slot).url}”`);
      expect(elsewhere.refused).not.toContain(value);
      if (state === "no grant") {
        expect(elsewhere.refused).toContain("was saved for no destination yet");
        expect(secretFor(auth, slot, here(slot)).refused).toBeDefined();
      } else {
        expect(elsewhere.refused).toContain(`was saved for “${here(slot).url}”`);
        expect(secretFor(auth, slot, here(slot))).toEqual({ value });
      }
      // Confirming the destination named now adds it, and the next send there goes.
      const confirmed = withConfirmedSecret(auth, elsewhere.confirm!);
      expect(secretFor(confirmed, slot, other(slot))).toEqual({ value });
    });
  });
});
