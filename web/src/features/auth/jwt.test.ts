// @vitest-environment node
import { decodeJwt, expiryText } from "./jwt";

const part = (value: unknown) => Buffer.from(JSON.stringify(value)).toString("base64url");
const jwt = (header: unknown, claims: unknown) => `${part(header)}.${part(claims)}.signature`;

describe("decodeJwt", () => {
  it("reads the header, the claims and the expiry without checking the signature", () => {
    expect(decodeJwt(jwt({ alg: "HS256" }, { sub: "ünï", exp: 1_700_000_000 }))).toEqual({
      header: { alg: "HS256" },
      claims: { sub: "ünï", exp: 1_700_000_000 },
      expiresAt: 1_700_000_000_000,
    });
    // "-" and "_" of the URL alphabet, with or without the "=" fill.
    const url = `${part({ a: "??>>" })}.${part({ b: "~~~" })}.`;
    expect(decodeJwt(url)?.header).toEqual({ a: "??>>" });
    const padded = `${Buffer.from('{"a":1}').toString("base64")}.${Buffer.from('{"b":2}').toString("base64")}.x`;
    expect(decodeJwt(padded)).toEqual({ header: { a: 1 }, claims: { b: 2 } });
    // The standard alphabet is read as well.
    const standard = `${Buffer.from('{"a":"???"}').toString("base64")}.${part({})}.x`;
    expect(standard).toContain("/");
    expect(decodeJwt(standard)?.header).toEqual({ a: "???" });
  });

  it.each([
    ["an opaque token", "abcdef"],
    ["two parts", `${part({})}.${part({})}`],
    ["four parts", `${part({})}.${part({})}.a.b`],
    ["an array header", jwt([1], {})],
    ["null claims", jwt({}, null)],
    ["a number of claims", jwt({}, 5)],
    ["text that is not base64url", `${part({})}.***.x`],
    ["bytes that are not UTF-8", `${part({})}.${Buffer.from([0x7b, 0xff, 0x7d]).toString("base64url")}.x`],
    ["base64 that is not JSON", `${part({})}.${Buffer.from("not json").toString("base64url")}.x`],
  ])("gives nothing for %s", (_name, text) => {
    expect(decodeJwt(text)).toBeNull();
  });

  it("an exp that is not a number gives no expiry", () => {
    expect(decodeJwt(jwt({}, { exp: "1700000000" }))).toEqual({ header: {}, claims: { exp: "1700000000" } });
  });
});

describe("expiryText", () => {
  const now = 1_000_000;
  it.each<[string, number | undefined, string]>([
    ["no expiry", undefined, "Expiry not provided"],
    ["now", now, "Expired"],
    ["the past", now - 1, "Expired"],
    ["58.5 seconds", now + 58_500, "Expires in 59s"],
    ["59.2 seconds (60 whole seconds are a minute)", now + 59_200, "Expires in 1m"],
    ["90 seconds", now + 90_000, "Expires in 2m"],
    ["a millisecond", now + 1, "Expires in 1s"],
    ["30 days", now + 30 * 86_400_000, "Expires in 43200m"],
  ])("%s", (_name, expiresAt, text) => {
    expect(expiryText(expiresAt, now)).toBe(text);
  });
});
