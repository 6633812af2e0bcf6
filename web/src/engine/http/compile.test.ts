// @vitest-environment node
import { createDefaultAuth, type AuthRecord } from "@/model/auth-defaults";
import { oauthClientKey } from "../auth/oauth-client";
import { createGraphqlDocument, createRequest, type Request } from "@/model/workspace";
import { compileRequest, executeRequest } from "./compile";
import type { RequestBodies, RequestFileRef } from "./staging";
import { loadCookieJars } from "./cookie-library";
import { WorkspaceCookieJar } from "./workspace-cookie-jar";
import { effectiveRequest } from "./effective-request";
import type { InlineResponse } from "./exchange";
import { loopbackTransport, MemoryContentStore, startLoopbackServer, type LoopbackServer } from "./testing/loopback";

// The jars here hold the cookie library from the start, as they do once it has arrived.
beforeAll(() => loadCookieJars());

const effective = (patch: Partial<Request>) =>
  effectiveRequest({ ...createRequest(), ...patch }, "http", { headers: [], auth: [] });

const auth = (patch: (record: AuthRecord) => void): AuthRecord => {
  const record = createDefaultAuth();
  patch(record);
  return record;
};

const headerRow = (id: number, name: string, value: string) => ({ id: `header-${id}`, name, value, enabled: true });

/** Staged files in memory, as the native store would keep them; one call may be made to fail. */
function memoryBodies(failOn?: string) {
  const staged = new Map<string, File>();
  let next = 1;
  const service: RequestBodies = {
    async stage(file) {
      if (file.name === failOn) throw new Error("Cannot stage request file");
      const reference: RequestFileRef = {
        id: `request-file-${String(next++).padStart(32, "0")}`,
        name: file.name,
        size: file.size,
        mediaType: file.type || "application/octet-stream",
      };
      staged.set(reference.id, file);
      return reference;
    },
    async release(reference) {
      staged.delete((reference as RequestFileRef).id);
    },
  };
  return { service, staged };
}

describe("compileRequest", () => {
  it("sends sensitive values in clear and shows them masked, with Authorization schemes and cookie names kept", async () => {
    const request = effective({
      method: "POST",
      url: "{{base}}/items/:id",
      pathParams: [{ id: "path-param-1", key: "id", value: "7", enabled: true }],
      headers: [
        headerRow(1, "X-Secret", "{{token}}"),
        headerRow(2, "X-Plain", "{{region}}"),
        { ...headerRow(3, "Cookie", "a=1; b=2"), secret: true },
      ],
      auth: auth((r) => {
        r.type = "bearer";
        r.bearer.token = "{{token}}";
      }),
    });
    const compiled = await compileRequest(request, {
      variables: { base: "localhost:8080", token: "t0k", region: "eu" },
      sensitiveVariableNames: ["token"],
    });
    expect(compiled.request.url).toBe("http://localhost:8080/items/7");
    expect(compiled.request.headers).toEqual([
      ["Authorization", "Bearer t0k"],
      ["X-Secret", "t0k"],
      ["X-Plain", "eu"],
      ["Cookie", "a=1; b=2"],
    ]);
    expect(compiled.displayRequest.headers).toEqual([
      ["Authorization", "Bearer ********"],
      ["X-Secret", "********"],
      ["X-Plain", "eu"],
      ["Cookie", "a=********; b=********"],
    ]);
    // The binding's header, the header a sensitive variable went into and the secret row are all
    // kept from another origin on a redirect.
    expect(compiled.sensitiveHeaders).toEqual(["Authorization", "X-Secret", "Cookie"]);
  });

  it.each([
    [
      "a bearer token without a prefix shows Token and the mask",
      auth((r) => {
        r.type = "bearer";
        r.bearer = { token: "abc", prefix: "" };
      }),
      ["Authorization", "abc"],
      ["Authorization", "Token ********"],
    ],
    [
      "an API key placed in a cookie shows each cookie value masked",
      auth((r) => {
        r.type = "api-key";
        r.apiKey = { name: "session", value: "s e;c", placement: "cookie" };
      }),
      ["Cookie", "session=s%20e%3Bc"],
      ["Cookie", "session=********"],
    ],
  ])("%s", async (_name, record, sent, shown) => {
    const compiled = await compileRequest(effective({ url: "https://api.test/", auth: record }), {});
    expect(compiled.request.headers).toContainEqual(sent);
    expect(compiled.displayRequest.headers).toContainEqual(shown);
  });

  it("shows the auth header of a token held for a client that a sensitive variable names", async () => {
    // The shown copy is built with the sensitive values masked; the header the send adds is the
    // one worked out with the real values, so it is shown (masked) rather than left out because
    // the masked client holds no token.
    const oauth2 = { ...createDefaultAuth().oauth2, tokenUrl: "https://auth.test/token", clientId: "{{clientId}}" };
    const client = oauthClientKey({ ...oauth2, clientId: "c1" });
    const record = auth((r) => {
      r.type = "oauth2";
      r.oauth2 = { ...oauth2, token: { accessToken: "a1", tokenType: "Bearer", obtainedAt: 1, client } };
    });
    const compiled = await compileRequest(effective({ url: "https://api.test/", auth: record }), {
      variables: { clientId: "c1" },
      sensitiveVariableNames: ["clientId"],
    });
    expect(compiled.request.headers).toContainEqual(["Authorization", "Bearer a1"]);
    expect(compiled.displayRequest.headers).toContainEqual(["Authorization", "Bearer ********"]);
  });

  it("puts a query API key into the sent URL only, and names it for stripping", async () => {
    const compiled = await compileRequest(
      effective({
        url: "https://api.test/x?page=2",
        auth: auth((r) => {
          r.type = "api-key";
          r.apiKey = { name: "api_key", value: "{{key}}", placement: "query" };
        }),
      }),
      { variables: { key: "k3y" } },
    );
    expect(compiled.request.url).toBe("https://api.test/x?api_key=k3y&page=2");
    expect(compiled.displayRequest.url).toBe("https://api.test/x?api_key=********&page=2");
    expect(compiled.sensitiveQueryParams).toEqual(["api_key"]);
    expect(compiled.sensitiveHeaders).toEqual([]);
  });

  it.each([
    ["a JSON body", "json", '{\n  "name": "a",\n  "tags": ["x", "y"]\n}', "application/json"],
    ["an XML body", "xml", "<a><b>1</b></a>", "application/xml"],
  ] as const)("sends %s that parses as written", async (_name, type, text, mediaType) => {
    const base = createRequest();
    const compiled = await compileRequest(
      effective({ method: "POST", url: "https://api.test/", body: { ...base.body, type, [type]: text } }),
      {},
    );
    expect(Buffer.from(compiled.request.bodyBase64!, "base64").toString()).toBe(text);
    expect(compiled.displayRequest.bodyBase64).toBe(compiled.request.bodyBase64);
    expect(compiled.request.headers).toContainEqual(["Content-Type", mediaType]);
  });

  const jsonBody = (json: string) => ({ body: { type: "json", json } });
  it.each([
    // The first of the parser's diagnostics is the one the send is refused with.
    ["a JSON body with trailing commas", jsonBody('{\n  "tags": ["x", "y",],\n}'), "Value Expected"],
    ["a JSON body cut short", jsonBody('{"name": "a"'), "Close Brace Expected"],
    ["a JSON body with a comment", jsonBody('{"a": 1, /* c */ "b": 2}'), "Invalid Comment Token"],
    ["a JSON body that is broken once substituted", jsonBody('{"count": {{count}}}'), "Value Expected"],
    [
      "an XML body that is not well-formed",
      { body: { type: "xml", xml: "<a><b></a>" } },
      "Expected closing tag 'b' (opened in line 1, col 4) instead of closing tag 'a'.",
    ],
    [
      "a form field without a name",
      { body: { type: "url-encoded", urlEncoded: [{ id: "f-1", key: "", value: "v", enabled: true }] } },
      "A field name is required.",
    ],
    ["a URL that is not absolute", { url: "https://" }, "Enter a valid HTTP or HTTPS URL."],
    [
      "a URL with credentials",
      { url: "https://u:p@api.test/" },
      "Use an HTTP or HTTPS URL without embedded credentials.",
    ],
    ["an undefined variable", { url: "https://api.test/{{nope}}" }, "Variable “nope” is not defined."],
    ["a bearer record without a token", { auth: auth((r) => (r.type = "bearer")) }, "Enter a bearer token."],
  ])("refuses %s before staging anything", async (_name, patch, message) => {
    const { service, staged } = memoryBodies();
    const stage = vi.spyOn(service, "stage");
    const base = createRequest();
    const request = effective({
      url: "https://api.test/",
      ...patch,
      body: { ...base.body, ...(patch as { body?: object }).body },
    });
    await expect(compileRequest(request, { variables: { count: "" } }, { requestBodies: service })).rejects.toThrow(
      new Error(message),
    );
    expect(stage).not.toHaveBeenCalled();
    expect(staged.size).toBe(0);
  });

  it("stages form files natively in row order, and releases the first when the second fails", async () => {
    const base = createRequest();
    const form = (second: string) => ({
      ...base.body,
      type: "form-data" as const,
      formData: [
        {
          id: "form-data-1",
          key: "a",
          value: "",
          enabled: true,
          fieldType: "file" as const,
          attachment: new File(["one"], "one.txt"),
        },
        { id: "form-data-2", key: "note", value: "x\ny", enabled: true },
        {
          id: "form-data-3",
          key: "b",
          value: "",
          enabled: true,
          fieldType: "file" as const,
          attachment: new File(["two"], second, { type: "text/csv" }),
        },
      ],
    });
    const ok = memoryBodies();
    const compiled = await compileRequest(
      effective({ url: "https://api.test/", method: "POST", body: form("two.csv") }),
      {},
      { requestBodies: ok.service },
    );
    expect(compiled.request.bodyBase64).toBeNull();
    expect(compiled.request.bodySource).toMatchObject({
      kind: "multipart",
      parts: [
        { kind: "file", name: "a", reference: { name: "one.txt" } },
        { kind: "text", name: "note", value: "x\r\ny", mediaType: "text/plain" },
        { kind: "file", name: "b", reference: { name: "two.csv", mediaType: "text/csv" } },
      ],
    });
    expect(compiled.displayRequest.bodySummary).toEqual({
      kind: "multipart",
      partCount: 3,
      files: [
        { fileName: "one.txt", byteLength: 3, mediaType: "application/octet-stream" },
        { fileName: "two.csv", byteLength: 3, mediaType: "text/csv" },
      ],
    });
    expect(ok.staged.size).toBe(2);

    const failing = memoryBodies("bad.csv");
    await expect(
      compileRequest(
        effective({ url: "https://api.test/", method: "POST", body: form("bad.csv") }),
        {},
        { requestBodies: failing.service },
      ),
    ).rejects.toThrow("Cannot stage request file");
    expect(failing.staged.size).toBe(0);
  });

  it("describes file bodies without reading them in summary mode, and refuses native mode without storage", async () => {
    const base = createRequest();
    const file = new File(["12345"], "data.bin");
    const body = { ...base.body, type: "binary" as const, binary: { file, name: "data.bin", size: 5, mimeType: "" } };
    const summary = await compileRequest(effective({ url: "https://api.test/", body }), {}, { fileMode: "summary" });
    expect(summary.request.bodySummary).toEqual({
      kind: "file",
      fileName: "data.bin",
      byteLength: 5,
      mediaType: "application/octet-stream",
    });
    expect(summary.request.bodyBase64).toBeNull();
    const inline = await compileRequest(effective({ url: "https://api.test/", body }), {});
    expect(inline.request.bodyBase64).toBe(Buffer.from("12345").toString("base64"));
    await expect(
      compileRequest(effective({ url: "https://api.test/", body }), {}, { fileMode: "native" }),
    ).rejects.toThrow("Native request body storage is unavailable.");
  });

  it("turns a GraphQL request into a JSON POST", async () => {
    const { request } = createGraphqlDocument();
    const graphql = effectiveRequest(
      {
        ...request,
        url: "https://api.test/graphql",
        graphql: { query: "{ a }", variables: '{"n":{{n}}}', operationName: "" },
      },
      "graphql",
      { headers: [], auth: [] },
    );
    const compiled = await compileRequest(graphql, { variables: { n: "5" } });
    expect(compiled.request.method).toBe("POST");
    expect(compiled.request.headers).toContainEqual(["Content-Type", "application/json"]);
    expect(JSON.parse(Buffer.from(compiled.request.bodyBase64!, "base64").toString())).toEqual({
      query: "{ a }",
      variables: { n: 5 },
    });
  });
});

describe("executeRequest", () => {
  let server: LoopbackServer;
  let store: MemoryContentStore;
  beforeEach(async () => {
    server = await startLoopbackServer();
    store = new MemoryContentStore();
  });
  afterEach(() => server.close());

  const oauth = (patch: Partial<AuthRecord["oauth2"]>) =>
    auth((r) => {
      r.type = "oauth2";
      r.oauth2 = { ...r.oauth2, tokenUrl: "https://auth.test/token", ...patch };
    });

  it("fetches a client-credentials token first, sends with it, and releases the staged file", async () => {
    server.route("/upload", (received) => ({
      body: `${received.headers.find(([n]) => n === "Authorization")?.[1]} ${received.body.toString()}`,
    }));
    const base = createRequest();
    const file = new File(["payload"], "p.bin");
    const request = effective({
      method: "PUT",
      url: `${server.origin}/upload`,
      auth: oauth({}),
      body: { ...base.body, type: "binary", binary: { file, name: "p.bin", size: 7, mimeType: "" } },
    });
    const runs: string[] = [];
    const tokenRunner = {
      run: async (mode: "initial" | "refresh") => (
        runs.push(mode),
        { accessToken: "fresh", tokenType: "Bearer" as const, obtainedAt: Date.now() }
      ),
    };
    const bodies = memoryBodies();
    // The loopback transport sends the staged file's bytes, as the native side reads them.
    const real = loopbackTransport(store);
    const transport: typeof real = async (sent, options) => {
      const source = sent.bodySource as { reference: RequestFileRef } | undefined;
      const file = source ? bodies.staged.get(source.reference.id) : undefined;
      const bodyBase64 = file ? Buffer.from(await file.arrayBuffer()).toString("base64") : sent.bodyBase64;
      return real({ ...sent, bodyBase64 }, options);
    };
    const dispatched: number[] = [];
    const result = (await executeRequest(
      request,
      {},
      new WorkspaceCookieJar(),
      tokenRunner,
      transport,
      store,
      { onDispatch: () => dispatched.push(bodies.staged.size) },
      bodies.service,
    )) as InlineResponse;
    expect(runs).toEqual(["initial"]);
    expect(result.text).toBe("Bearer fresh payload");
    expect(result.timeline.displayRequest?.headers).toContainEqual(["Authorization", "Bearer ********"]);
    expect(dispatched).toEqual([1]);
    expect(bodies.staged.size).toBe(0);
  });

  it.each([
    [
      "an expired token with refresh off",
      oauth({ autoRefresh: false, token: { accessToken: "old", tokenType: "Bearer", obtainedAt: 0, expiresAt: 1 } }),
      undefined,
      "Access token expired. Refresh it in Auth before sending.",
    ],
    [
      "an authorization-code grant without a token",
      oauth({ grantType: "authorization_code" }),
      undefined,
      "Open Auth and authorize in your browser first.",
    ],
    [
      "a token run that yields nothing",
      oauth({}),
      async () => null,
      "Could not obtain an access token. See Auth for details.",
    ],
  ])("stops on %s without any network request", async (_name, record, run, message) => {
    const request = effective({ url: `${server.origin}/x`, auth: record });
    const runner = run ? { run } : { run: async () => undefined };
    await expect(executeRequest(request, {}, undefined, runner, loopbackTransport(store), store)).rejects.toThrow(
      message,
    );
    expect(server.received).toHaveLength(0);
  });

  it.each([
    ["trailing commas", '{"tags": ["a", "b",],}', "Value Expected"],
    ["a missing brace", '{"name": "a"', "Close Brace Expected"],
    ["nothing wrong", '{"tags": ["a", "b"]}', null],
  ])("a JSON body with %s is refused before staging or sending, or sent as written", async (_name, json, refusal) => {
    server.route("/items", (received) => ({ body: received.body.toString() }));
    const bodies = memoryBodies();
    const stage = vi.spyOn(bodies.service, "stage");
    const onDispatch = vi.fn();
    const request = effective({
      method: "POST",
      url: `${server.origin}/items`,
      body: { ...createRequest().body, type: "json", json },
    });
    const sending = executeRequest(
      request,
      {},
      undefined,
      undefined,
      loopbackTransport(store),
      store,
      { onDispatch },
      bodies.service,
    );
    if (refusal !== null) {
      await expect(sending).rejects.toThrow(new Error(refusal));
      expect([stage.mock.calls.length, onDispatch.mock.calls.length, server.received.length]).toEqual([0, 0, 0]);
    } else {
      expect(((await sending) as InlineResponse).text).toBe(json);
      expect(server.received[0]!.headers).toContainEqual(["Content-Type", "application/json"]);
    }
  });

  it("refreshes an expired token when refresh is on", async () => {
    server.route("/x", (received) => ({ body: received.headers.find(([n]) => n === "Authorization")?.[1] ?? "" }));
    const record = oauth({
      token: { accessToken: "old", refreshToken: "r", tokenType: "Bearer", obtainedAt: 0, expiresAt: 1 },
    });
    const runs: string[] = [];
    const runner = {
      run: async (mode: "initial" | "refresh") => (
        runs.push(mode),
        { accessToken: "new", tokenType: "Bearer" as const, obtainedAt: Date.now() }
      ),
    };
    const result = (await executeRequest(
      effective({ url: `${server.origin}/x`, auth: record }),
      {},
      undefined,
      runner,
      loopbackTransport(store),
      store,
    )) as InlineResponse;
    expect([runs, result.text]).toEqual([["refresh"], "Bearer new"]);
  });

  it("a request cancelled before dispatch fails with Request canceled and never dispatches", async () => {
    const controller = new AbortController();
    controller.abort();
    const onDispatch = vi.fn();
    await expect(
      executeRequest(
        effective({ url: `${server.origin}/x` }),
        {},
        undefined,
        undefined,
        loopbackTransport(store),
        store,
        { signal: controller.signal, onDispatch },
      ),
    ).rejects.toMatchObject({ name: "AbortError", message: "Request canceled" });
    expect(onDispatch).not.toHaveBeenCalled();
    expect(server.received).toHaveLength(0);
  });
  it("keeps credential-named headers and headers filled from sensitive variables from another origin", async () => {
    const other = await startLoopbackServer();
    try {
      server.route("/start", { status: 302, headers: [["Location", `${other.origin}/landing`]] });
      other.route("/landing", { body: "ok" });
      const names = ["Private-Token", "X-Access-Token", "X-Vault-Token", "Api-Key", "X-Region-Key", "Accept"];
      const request = effective({
        url: `${server.origin}/start`,
        headers: [
          headerRow(1, "Private-Token", "p"),
          headerRow(2, "X-Access-Token", "a"),
          headerRow(3, "X-Vault-Token", "v"),
          headerRow(4, "Api-Key", "k"),
          headerRow(5, "X-Region-Key", "{{regionKey}}"),
          headerRow(6, "Accept", "text/plain"),
        ],
      });
      await executeRequest(
        request,
        { variables: { regionKey: "r3g" }, sensitiveVariableNames: ["regionKey"] },
        undefined,
        undefined,
        loopbackTransport(store),
        store,
      );
      const received = (headers: ReadonlyArray<[string, string]>) =>
        names.filter((name) => headers.some(([n]) => n.toLowerCase() === name.toLowerCase()));
      expect(received(server.received[0]!.headers)).toEqual(names);
      expect(received(other.received[0]!.headers)).toEqual(["Accept"]);
    } finally {
      await other.close();
    }
  });
});
