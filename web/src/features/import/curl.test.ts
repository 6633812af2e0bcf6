import fc from "fast-check";
import { createRequest, type Variable, type Workspace } from "@/model/workspace";
import { curlSecretsToVariables, looksLikeCurl, parseCurlCommand, splitCurlWords } from "./curl";
import { effectiveRequest, requestHeaderRows } from "@/engine/http/effective-request";

const parse = (text: string) => parseCurlCommand(text, createRequest());
const URL = "https://api.test/v1/items";
const b64 = (text: string) => btoa(text);

describe("looksLikeCurl", () => {
  it.each([
    ["$ curl https://a", true],
    ["  CURL.exe https://a", true],
    ["curl", true],
    ["curly https://a", false],
    ["wget https://a", false],
  ])("%j → %s", (text, expected) => expect(looksLikeCurl(text)).toBe(expected));
});

describe("splitting a command into words", () => {
  it.each([
    [`curl 'a b' "c \\"d\\"" e\\ f`, ["curl", "a b", 'c "d"', "e f"]],
    ["curl \\\n  -X POST", ["curl", "-X", "POST"]],
    ["curl '' x", ["curl", "x"]],
    ["curl 'it\\'s", ["curl", "it\\s"]],
    ["curl 'open", null],
    ["curl x\\", ["curl", "x\\"]],
    [`curl 'a'"b"c`, ["curl", "abc"]],
    // A line break that no backslash continues ends the command; one inside quotes is text.
    ["curl https://a\ncurl -d x=1 https://b", ["curl", "https://a"]],
    ["curl https://a \r\n-d x=1", ["curl", "https://a"]],
    ["curl -d 'line 1\nline 2' https://a\n-X PUT", ["curl", "-d", "line 1\nline 2", "https://a"]],
    ["curl \\\r\n  -X POST https://a", ["curl", "-X", "POST", "https://a"]],
  ])("%j", (text, expected) => {
    if (expected === null)
      expect(() => splitCurlWords(text)).toThrow("The cURL command contains an unterminated quote.");
    else expect(splitCurlWords(text)).toEqual(expected);
  });
});

describe("parseCurlCommand", () => {
  it.each([
    ["-X with a separate value", `curl -X put ${URL}`, { method: "PUT" }],
    ["-X joined", `curl -XDELETE ${URL}`, { method: "DELETE" }],
    ["--request=", `curl --request=PATCH ${URL}`, { method: "PATCH" }],
    ["-I", `curl -I ${URL}`, { method: "HEAD" }],
    ["--url", `curl --url ${URL} -v`, { url: URL }],
    ["the first bare word is the URL", `curl ${URL} https://other.test`, { url: URL }],
    ["an unknown option's value is read as a bare word", `curl -o out.txt ${URL}`, { url: "out.txt" }],
    ["skipped options take their value along", `curl -m 5 --proxy http://p:1 --connect-timeout=3 ${URL}`, { url: URL }],
    ["-d makes a POST", `curl -d x=1 ${URL}`, { method: "POST" }],
    [
      "-G keeps GET and moves data into the query",
      `curl -G -d a=1 -d b=2 ${URL}`,
      { method: "GET", url: `${URL}?a=1&b=2` },
    ],
    ["-G after an existing query", `curl --get -d b=2 '${URL}?a=1'`, { url: `${URL}?a=1&b=2` }],
  ])("%s", (_name, command, expected) => {
    expect(parse(command).request).toMatchObject(expected);
  });

  it("reads headers, user agent, referer and cookie text in order, ignoring a cookie file and emptied headers", () => {
    const { request } = parse(
      `curl -H 'Accept : text/csv' -A agent/1 -e https://ref.test -b 'a=1; b=2' -b jar.txt -H 'X-Empty:' ${URL}`,
    );
    expect(request.headers).toEqual([
      { id: "header-1", name: "Accept", value: "text/csv", enabled: true },
      { id: "header-2", name: "User-Agent", value: "agent/1", enabled: true },
      { id: "header-3", name: "Referer", value: "https://ref.test", enabled: true },
      { id: "header-4", name: "Cookie", value: "a=1; b=2", enabled: true },
    ]);
  });

  it.each([
    ["not a cURL command", "wget https://a", "Clipboard content is not a cURL command."],
    ["a header without a colon", `curl -H NoColon ${URL}`, "Invalid cURL header: NoColon."],
    ["a header that starts with a colon", `curl -H ':x' ${URL}`, "Invalid cURL header: :x."],
    ["an empty header", `curl ${URL} -H`, "Invalid cURL header: empty header."],
    ["a missing method", `curl ${URL} -X`, "The cURL request method is missing."],
    [
      "a method that is not a token",
      `curl -X 'GET /x' ${URL}`,
      'The cURL request method "GET /x" is not a valid HTTP method.',
    ],
    ["no URL", "curl -H 'X: 1'", "The cURL command does not contain a URL."],
  ])("refuses %s", (_name, command, message) => {
    expect(() => parse(command)).toThrow(message);
  });

  it.each([
    ["a JSON content type", `-H 'Content-Type: application/json' -d '{"a":1}'`, { type: "json", json: '{"a":1}' }],
    ["no content type", "-d a=1 -d 'b=two%20words'", { type: "url-encoded" }],
    ["another content type", `-H 'content-type: text/csv' -d 'x,y'`, { type: "text", text: "x,y" }],
  ])("a body with %s", (_name, options, expected) => {
    const { request } = parse(`curl ${options} ${URL}`);
    expect(request.body).toMatchObject(expected);
  });

  it("a second pasted command's data does not join the first", () => {
    const { request } = parse(`curl ${URL}\ncurl -d secret=1 https://other.test`);
    expect(request).toMatchObject({ method: "GET", url: URL, body: { type: "none" } });
  });

  it.each(["application/octet-stream", "application/xml"])(
    "keeps the user's Content-Type %s given with --data, as sent and as shown",
    (type) => {
      const { request } = parse(`curl -H 'Content-Type: ${type}' -d '<a>1</a>' ${URL}`);
      expect(request.body).toMatchObject({ type: "text", text: "<a>1</a>" });
      const effective = effectiveRequest(request, "http", { headers: [], auth: [] });
      const contentTypes = requestHeaderRows(effective, {})
        .filter((row) => row.enabled && row.name.toLowerCase() === "content-type")
        .map((row) => row.value);
      expect(contentTypes).toEqual([type]);
    },
  );

  it("joins data into url-encoded rows with one empty row after them", () => {
    const { request } = parse(`curl -d a=1 --data-raw 'b=two%20words' ${URL}`);
    expect(request.body.urlEncoded).toEqual([
      { id: "url-encoded-1", key: "a", value: "1", enabled: true },
      { id: "url-encoded-2", key: "b", value: "two words", enabled: true },
      { id: "url-encoded-3", key: "", value: "", enabled: false },
    ]);
  });

  it.each([
    ["name=content", "q=a&b c+d", "q=a%26b%20c%2Bd"],
    ["=content", "=x y", "x%20y"],
    ["content alone", "x&y", "x%26y"],
    ["a file form stays as written", "name@file.txt", "name@file.txt"],
  ])("--data-urlencode %s is encoded as cURL sends it", (_name, value, sent) => {
    const { request } = parse(`curl -G --data-urlencode '${value}' ${URL}`);
    expect(request.url).toBe(`${URL}?${sent}`);
  });

  it.each([
    [
      "Basic with a colon in the password",
      `-H 'Authorization: basic ${b64("user:pa:ss")}'`,
      { type: "basic", basic: { username: "user", password: "pa:ss" } },
    ],
    [
      "a scheme and credentials",
      "-H 'Authorization: Token abc'",
      { type: "bearer", bearer: { prefix: "Token", token: "abc" } },
    ],
    ["--oauth2-bearer", "--oauth2-bearer t0k", { type: "bearer", bearer: { prefix: "Bearer", token: "t0k" } }],
    ["--user", "-u me:secret", { type: "basic", basic: { username: "me", password: "secret" } }],
    ["--user without a password", "-u me", { type: "none" }],
    [
      "an API key header",
      "-H 'X-Api-Key: k1'",
      { type: "api-key", apiKey: { name: "X-Api-Key", value: "k1", placement: "header" } },
    ],
  ])("authentication from %s", (_name, options, expected) => {
    const { request } = parse(`curl ${options} ${URL}`);
    expect(request.auth).toMatchObject(expected);
    expect(request.headers.map((row) => row.name.toLowerCase())).not.toContain("authorization");
    expect(request.headers.map((row) => row.name.toLowerCase())).not.toContain("x-api-key");
  });

  it("an Authorization value it cannot read stays as a header and becomes a secret", () => {
    const { request, secrets } = parse(`curl -H 'Authorization: Basic ${b64("nocolon")}' ${URL}`);
    expect(request.auth.type).toBe("none");
    expect(secrets).toEqual([{ headerId: "header-1", headerName: "Authorization", value: `Basic ${b64("nocolon")}` }]);
  });

  it("takes a query API key out of the URL, keeping the rest and the fragment", () => {
    const { request } = parse(`curl '${URL}?api_key=k&page=2&api_key=again#top'`);
    expect(request.auth.apiKey).toEqual({ name: "api_key", value: "k", placement: "query" });
    expect(request.url).toBe(`${URL}?page=2#top`);
    expect(request.params.filter((row) => row.enabled).map((row) => [row.key, row.value])).toEqual([["page", "2"]]);
  });

  it("keeps the base request's other members", () => {
    const base = { ...createRequest(), documentation: "kept", useCookieJar: false };
    const { request } = parseCurlCommand(`curl ${URL}`, base);
    expect([request.documentation, request.useCookieJar]).toEqual(["kept", false]);
  });

  it("never throws anything but an Error with a message, whatever the text", () => {
    const words = fc.constantFrom(
      "curl",
      "$",
      "-X",
      "-H",
      "-d",
      "-G",
      "-u",
      "--url",
      "-b",
      "'",
      '"',
      "\\",
      "\n",
      " ",
      "=",
      ":",
      "https://a.test/?api_key=1",
    );
    const text = fc.oneof(
      fc.string({ unit: "binary" }),
      fc.array(fc.oneof(words, fc.string()), { maxLength: 20 }).map((parts) => parts.join(" ")),
    );
    fc.assert(
      fc.property(text, (input) => {
        try {
          parse(input);
        } catch (error) {
          expect(error).toBeInstanceOf(Error);
          expect((error as Error).message).not.toBe("");
        }
      }),
      { numRuns: 2000 },
    );
  });
});

describe("curlSecretsToVariables", () => {
  const workspace = (names: string[]): Pick<Workspace, "variables" | "environments"> => ({
    variables: names.map((name): Variable => ({
      id: name,
      name: ` ${name} `,
      kind: "static",
      enabled: true,
      sensitive: false,
    })),
    environments: [],
  });

  it("moves each secret into a free sensitive variable and references it from its header", () => {
    const parsed = parse(`curl -H 'Cookie: sid=1' -H 'X-Secret-Thing: s' -H '--: t' -H 'Accept: x' ${URL}`);
    const { request, variables } = curlSecretsToVariables(parsed, workspace(["curl_cookie"]), []);
    expect(
      variables.map(({ name, value, sensitive, kind, enabled }) => ({ name, value, sensitive, kind, enabled })),
    ).toEqual([
      { name: "curl_cookie_2", value: "sid=1", sensitive: true, kind: "static", enabled: true },
      { name: "curl_x_secret_thing", value: "s", sensitive: true, kind: "static", enabled: true },
    ]);
    expect(request.headers.map((row) => [row.name, row.value, row.secret ?? false])).toEqual([
      ["Cookie", "{{curl_cookie_2}}", true],
      ["X-Secret-Thing", "{{curl_x_secret_thing}}", true],
      ["--", "t", false],
      ["Accept", "x", false],
    ]);
  });

  it("a header name with nothing left after cleaning is named secret", () => {
    const parsed = { request: createRequest(), secrets: [{ headerId: "header-1", headerName: "-token-", value: "v" }] };
    parsed.secrets[0]!.headerName = "--";
    expect(curlSecretsToVariables(parsed, workspace([]), []).variables[0]?.name).toBe("curl_secret");
  });

  it("without secrets the request comes back unchanged", () => {
    const parsed = parse(`curl ${URL}`);
    expect(curlSecretsToVariables(parsed, workspace([]), [])).toEqual({ request: parsed.request, variables: [] });
  });
});
