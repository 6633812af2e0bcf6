import { describe, expect, it } from "vitest";
import { mergeRequest } from "./request-merge";
import { createRequest, type Request } from "./workspace";

const row = (id: string, key: string, value: string, enabled = true) => ({ id, key, value, enabled });
const header = (id: string, name: string, value: string) => ({ id, name, value, enabled: true });

function base(): Request {
  const request = createRequest();
  return {
    ...request,
    url: "https://api.test/items",
    params: [row("param-1", "off", "1", false), row("param-empty", "", "", false)],
    headers: [header("header-1", "Accept", "json"), header("header-empty", "", "")],
    body: { ...request.body, boundary: "read-once" },
  };
}

describe("merging the edits made here over the file's version", () => {
  const cases: {
    name: string;
    mine(r: Request): Request;
    theirs(r: Request): Request;
    expect(r: Request): void;
    replaced: string[];
  }[] = [
    {
      // A disabled parameter is in the list alone: the URL stays as it was on both sides.
      name: "parameters merged row by row when neither side moved the URL",
      mine: (r) => ({
        ...r,
        params: [row("param-1", "off", "1", false), row("param-2", "mine", "2", false), r.params[1]!],
      }),
      theirs: (r) => ({ ...r, params: [row("param-1", "off", "changed", false), r.params[1]!] }),
      expect: (r) =>
        expect(r.params.map((p) => [p.key, p.value])).toEqual([
          ["off", "changed"],
          ["mine", "2"],
          ["", ""],
        ]),
      replaced: [],
    },
    {
      name: "a row added here takes an id the file's rows do not use",
      mine: (r) => ({ ...r, headers: [r.headers[0]!, header("header-2", "X-Mine", "m"), r.headers[1]!] }),
      theirs: (r) => ({ ...r, headers: [r.headers[0]!, header("header-2", "X-Team", "t"), r.headers[1]!] }),
      expect: (r) => {
        expect(r.headers.map((h) => h.name)).toEqual(["Accept", "X-Mine", "X-Team", ""]);
        expect(new Set(r.headers.map((h) => h.id)).size).toBe(r.headers.length);
      },
      replaced: [],
    },
    {
      name: "a header whose name's case changed there is the one edited here: both changes stand",
      mine: (r) => ({ ...r, headers: [header("header-1", "Accept", "xml"), r.headers[1]!] }),
      theirs: (r) => ({ ...r, headers: [header("header-1", "accept", "json"), r.headers[1]!] }),
      expect: (r) =>
        expect(r.headers.map((h) => [h.name, h.value])).toEqual([
          ["accept", "xml"],
          ["", ""],
        ]),
      replaced: [],
    },
    {
      name: "a header changed there and removed here goes, and is named",
      mine: (r) => ({ ...r, headers: [r.headers[1]!] }),
      theirs: (r) => ({ ...r, headers: [header("header-1", "Accept", "text"), r.headers[1]!] }),
      expect: (r) => expect(r.headers.map((h) => h.name)).toEqual([""]),
      replaced: ["header “Accept”"],
    },
    {
      name: "a boundary read anew is no edit of either side",
      mine: (r) => ({ ...r, method: "POST" }),
      theirs: (r) => ({ ...r, body: { ...r.body, boundary: "read-twice", type: "json", json: "{}" } }),
      expect: (r) => expect(r.body).toMatchObject({ type: "json", json: "{}", boundary: "read-twice" }),
      replaced: [],
    },
    {
      name: "the body's text on both sides, the method here",
      mine: (r) => ({ ...r, method: "PUT", body: { ...r.body, type: "json", json: '{"a":1}' } }),
      theirs: (r) => ({ ...r, body: { ...r.body, type: "json", json: '{"a":2}' } }),
      expect: (r) => expect([r.method, r.body.json]).toEqual(["PUT", '{"a":1}']),
      replaced: ["body"],
    },
    {
      name: "the URL moved on both sides keeps its parameters with it",
      mine: (r) => ({
        ...r,
        url: "https://api.test/items?q=mine",
        params: [row("param-1", "q", "mine"), r.params[1]!],
      }),
      theirs: (r) => ({ ...r, url: "https://api.test/items?t=1", params: [row("param-1", "t", "1"), r.params[1]!] }),
      expect: (r) => {
        expect(r.url).toBe("https://api.test/items?q=mine");
        expect(r.params.map((p) => p.key)).toEqual(["q", ""]);
      },
      replaced: ["URL"],
    },
  ];

  it.each(cases.map((c) => [c.name, c] as const))("%s", (_name, c) => {
    const from = base();
    const merged = mergeRequest(from, c.mine(base()), c.theirs(base()));
    c.expect(merged.value);
    expect(merged.replaced).toEqual(c.replaced);
  });
});
