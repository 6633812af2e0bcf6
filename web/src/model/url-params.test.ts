import {
  applyPathParams,
  derivePathParams,
  normalizeUrlScheme,
  parseQueryRows,
  rebuildUrlQuery,
} from "@/model/url-params";

const row = (id: string, key: string, value: string, enabled = true) => ({ id, key, value, enabled });

describe("query parameters", () => {
  it("keeps the ids of existing rows and ends with one empty row", () => {
    const rows = [row("param-1", "a", "1"), row("param-4", "off", "x", false), row("param-2", "", "", false)];
    expect(parseQueryRows("https://h/p?a=1+2&b=%C3%A9#frag?x=1", rows)).toEqual([
      row("param-1", "a", "1 2"),
      row("param-4", "b", "é"),
      row("param-2", "", "", false),
    ]);
  });

  it("drops the row of a pair removed from the URL", () => {
    const rows = [row("param-1", "a", "1"), row("param-2", "b", "2"), row("param-3", "", "", false)];
    expect(parseQueryRows("https://h/?a=1", rows)).toEqual([row("param-1", "a", "1"), row("param-3", "", "", false)]);
  });

  it("numbers new rows after the largest id", () => {
    expect(parseQueryRows("h?x=1&y=2", [row("param-7", "", "", false)])).toEqual([
      row("param-8", "x", "1"),
      row("param-9", "y", "2"),
      row("param-7", "", "", false),
    ]);
  });

  it("rebuilds the query from enabled rows, keeping the fragment and templates", () => {
    const rows = [row("param-1", "q", "a b&c"), row("param-2", "t", "{{token}}"), row("param-3", "off", "1", false)];
    expect(rebuildUrlQuery("https://h/p?old=1#top", rows)).toBe("https://h/p?q=a+b%26c&t={{token}}#top");
    expect(rebuildUrlQuery("https://h/p?old=1", [])).toBe("https://h/p");
  });
});

describe("path parameters", () => {
  it("derives rows from :name segments and fills the ones with values", () => {
    const url = "https://h:8080/users/:id/posts/:postId?x=:no";
    const rows = derivePathParams(url, [row("path-param-3", "postId", "")]);
    expect(rows).toEqual([row("path-param-4", "id", ""), row("path-param-3", "postId", "")]);
    const filled = [{ ...rows[0]!, value: "a b" }, rows[1]!];
    expect(applyPathParams(url, filled)).toBe("https://h:8080/users/a%20b/posts/:postId?x=:no");
  });
});

describe("normalizeUrlScheme", () => {
  it.each([
    ["localhost:3000/a", "http://localhost:3000/a"],
    ["127.0.0.1:8080", "http://127.0.0.1:8080"],
    ["0.0.0.0/x", "http://0.0.0.0/x"],
    ["api.test/a", "https://api.test/a"],
    ["  {{base}}/a ", "{{base}}/a"],
    ["ftp://files", "ftp://files"],
    ["", ""],
  ])("%s becomes %s", (url, expected) => {
    expect(normalizeUrlScheme(url)).toBe(expected);
  });
});
