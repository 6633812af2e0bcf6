import { isSensitiveName } from "./sensitive-name";

describe("isSensitiveName", () => {
  it.each([
    ["Authorization", true],
    ["Proxy-Authorization", true],
    ["Set-Cookie", true],
    ["X-API-Key", true],
    ["Api-Key", true],
    ["api_key", true],
    ["Private-Token", true],
    ["X-Access-Token", true],
    ["X-Vault-Token", true],
    ["client_secret", true],
    ["accessToken", true],
    ["x-pass_word", true],
    ["key", false],
    ["auth", false],
    ["pass", false],
    ["Accept", false],
    ["X-Request-Id", false],
  ])("%s: %s", (name, expected) => {
    expect(isSensitiveName(name)).toBe(expected);
  });
});
