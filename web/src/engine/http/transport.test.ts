// @vitest-environment node
import { loadCookieJars } from "./cookie-library";
import { WorkspaceCookieJar } from "./workspace-cookie-jar";
import type { ContentExchange, InlineResponse } from "./exchange";
import {
  INLINE_RESPONSE_MAX_BYTES,
  isContentBackedResponse,
  maskCookieValues,
  mergeCookieHeaders,
  parseHttpUrl,
  performExchange,
  type CompiledHttpRequest,
  type ExchangeOptions,
} from "./transport";
import { loopbackTransport, MemoryContentStore, startLoopbackServer, type LoopbackServer } from "./testing/loopback";

// The jars here hold the cookie library from the start, as they do once it has arrived.
beforeAll(() => loadCookieJars());

const header = (headers: ReadonlyArray<[string, string]>, name: string) =>
  headers.filter(([n]) => n.toLowerCase() === name.toLowerCase()).map(([, v]) => v);

const base64 = (text: string) => Buffer.from(text).toString("base64");

describe("performExchange against loopback servers", () => {
  let a: LoopbackServer;
  let b: LoopbackServer;
  let store: MemoryContentStore;
  let calls: Array<Record<string, unknown>>;

  beforeEach(async () => {
    a = await startLoopbackServer();
    b = await startLoopbackServer();
    store = new MemoryContentStore();
    calls = [];
  });
  afterEach(async () => {
    await a.close();
    await b.close();
  });

  const send = (request: Partial<CompiledHttpRequest>, options: ExchangeOptions = {}) =>
    performExchange(
      { url: `${a.origin}/start`, method: "GET", headers: [], bodyBase64: null, ...request },
      { transport: loopbackTransport(store, calls), content: store, ...options },
    );

  it.each([
    [301, "POST", "GET", false],
    [302, "POST", "GET", false],
    [303, "POST", "GET", false],
    [303, "PUT", "GET", false],
    [303, "HEAD", "HEAD", true],
    [302, "PUT", "PUT", true],
    [307, "POST", "POST", true],
    [308, "PATCH", "PATCH", true],
  ])("a %i answer to %s is followed with %s (body kept: %s)", async (status, method, next, kept) => {
    a.route("/start", { status, headers: [["Location", "/next"]] });
    a.route("/next", { body: "done" });
    const result = await send({
      method,
      bodyBase64: method === "HEAD" ? null : base64('{"a":1}'),
      headers: [
        ["Content-Type", "application/json"],
        ["X-Keep", "1"],
      ],
    });
    const second = a.received[1]!;
    expect(second.method).toBe(next);
    expect(second.body.toString()).toBe(kept && method !== "HEAD" ? '{"a":1}' : "");
    expect(header(second.headers, "content-type")).toEqual(kept ? ["application/json"] : []);
    expect(header(second.headers, "x-keep")).toEqual(["1"]);
    expect((result as InlineResponse).url).toBe(`${a.origin}/next`);
    // Only the final body is held: the redirect's was released.
    expect(store.bodies.size).toBe(1);
  });

  it("a redirect to another port strips credentials, cookies, the binding's names and trace headers", async () => {
    a.route("/start", { status: 302, headers: [["Location", `${b.origin}/landing?api_key=k&keep=1`]] });
    b.route("/landing", { status: 302, headers: [["Location", "/final?api_key=again"]] });
    b.route("/final", { body: "ok" });
    const injecting = loopbackTransport(store, calls);
    let hop = 0;
    const transport: typeof injecting = async (request, options) => {
      const answer = await injecting(request, options);
      hop += 1;
      return hop === 1 ? { ...answer, injectedTraceHeaders: [["traceparent", "00-aa-bb-01"]] } : answer;
    };
    await send(
      {
        headers: [
          ["Authorization", "Bearer secret"],
          ["X-Api-Key", "k"],
          ["X-Custom-Auth", "c"],
          ["Cookie", "own=1"],
          ["Accept", "text/plain"],
        ],
        tracePropagation: "w3c",
        traceHeaders: [["x-trace", "{{$traceId}}"]],
      },
      { transport, sensitiveHeaders: ["x-custom-auth"], sensitiveQueryParams: ["api_key"] },
    );
    const [first, second, third] = [a.received[0]!, b.received[0]!, b.received[1]!];
    expect(header(first.headers, "authorization")).toEqual(["Bearer secret"]);
    for (const later of [second, third]) {
      for (const name of ["authorization", "x-api-key", "x-custom-auth", "cookie", "traceparent"]) {
        expect(header(later.headers, name)).toEqual([]);
      }
      expect(header(later.headers, "accept")).toEqual(["text/plain"]);
    }
    // The query name of the binding leaves every URL once the chain has left the origin.
    expect(second.url).toBe("/landing?keep=1");
    expect(third.url).toBe("/final");
    expect(calls.slice(1).map((call) => [call.tracePropagation, call.traceHeaders])).toEqual([
      ["off", []],
      ["off", []],
    ]);
  });

  it("carries the injected trace headers to the next hop of the same origin", async () => {
    a.route("/start", { status: 307, headers: [["Location", "/next"]] });
    a.route("/next", { body: "ok" });
    const real = loopbackTransport(store, calls);
    const transport: typeof real = async (request, options) => ({
      ...(await real(request, options)),
      injectedTraceHeaders: [["traceparent", `00-${calls.length}`]],
    });
    const result = (await send(
      {},
      { transport, displayRequest: { url: "shown", method: "GET", headers: [], bodyBase64: null } },
    )) as InlineResponse;
    expect(header(a.received[1]!.headers, "traceparent")).toEqual(["00-1"]);
    expect(header(result.timeline.request.headers, "traceparent")).toEqual(["00-1", "00-2"]);
    expect(result.timeline.displayRequest?.url).toBe("shown");
  });

  it("refuses a redirect from https to http, and to a URL with credentials", async () => {
    const transport = async () => ({
      status: 302,
      statusText: "Found",
      headers: [["location", "http://secure.test/"]] as Array<[string, string]>,
      durationMs: 1,
      bodyBase64: "",
    });
    await expect(
      performExchange({ url: "https://secure.test/", method: "GET", headers: [], bodyBase64: null }, { transport }),
    ).rejects.toThrow("Blocked redirect from HTTPS to HTTP.");
    a.route("/start", { status: 302, headers: [["Location", "http://user:pw@127.0.0.1/"]] });
    await expect(send({})).rejects.toThrow("Use an HTTP or HTTPS URL without embedded credentials.");
    expect(store.bodies.size).toBe(0);
  });

  it("three redirects with a maximum of 2 fail after three hops and leave nothing stored", async () => {
    for (const [from, to] of [
      ["/start", "/r1"],
      ["/r1", "/r2"],
      ["/r2", "/r3"],
    ]) {
      a.route(from!, { status: 302, headers: [["Location", to!]], body: "moved" });
    }
    a.route("/r3", { body: "never" });
    await expect(send({}, { settings: { maxRedirects: 2 } })).rejects.toThrow("Too many redirects (maximum 2).");
    expect(a.received.map((r) => r.url)).toEqual(["/start", "/r1", "/r2"]);
    expect(store.bodies.size).toBe(0);
    await expect(send({}, { settings: { maxRedirects: 0 } })).rejects.toThrow("Too many redirects (maximum 0).");
  });

  it("with redirects off the 3xx answer itself is the result", async () => {
    a.route("/start", { status: 302, headers: [["Location", "/next"]], body: "moved" });
    const result = (await send({}, { followRedirects: false })) as InlineResponse;
    expect([result.status, result.text, a.received.length]).toEqual([302, "moved", 1]);
    expect(result.timeline.followRedirects).toBe(false);
  });

  it("stores the cookies of every hop and sends them on the following hops, masked in the display copy", async () => {
    a.route("/start", {
      status: 302,
      headers: [
        ["Location", "/next"],
        ["Set-Cookie", "sid=s3cr3t; Path=/"],
      ],
    });
    a.route("/next", { headers: [["Set-Cookie", "later=2; Path=/"]], body: "ok" });
    const jar = new WorkspaceCookieJar();
    const result = (await send(
      { headers: [["cookie", "own=1; sid=mine"]] },
      {
        jar,
        displayRequest: { url: `${a.origin}/start`, method: "GET", headers: [["cookie", "own=1"]], bodyBase64: null },
      },
    )) as InlineResponse;
    expect(header(a.received[0]!.headers, "cookie")).toEqual(["own=1; sid=mine"]);
    // The request's own sid wins over the jar's.
    expect(header(a.received[1]!.headers, "cookie")).toEqual(["own=1; sid=mine"]);
    expect(jar.header(`${a.origin}/`)).toBe("sid=s3cr3t; later=2");
    expect(header(result.timeline.displayRequest!.headers, "cookie")).toEqual(["own=********; sid=********"]);
    expect(result.timeline.usesCookieJar).toBe(true);

    const second = await send({}, { jar, sendCookies: false, settings: { storeCookies: false } });
    expect(header(a.received.at(-1)!.headers, "cookie")).toEqual([]);
    expect((second as InlineResponse).timeline.usesCookieJar).toBe(false);
  });

  it("asks the jar with a strict context until the chain leaves the first site, then none for good", async () => {
    a.route("/start", { status: 302, headers: [["Location", `${b.origin.replace("127.0.0.1", "localhost")}/away`]] });
    b.route("/away", { status: 302, headers: [["Location", `${a.origin}/back`]] });
    a.route("/back", { body: "ok" });
    const jar = new WorkspaceCookieJar();
    const contexts: string[] = [];
    const recording = {
      header: (url: string, context?: "strict" | "none") => {
        contexts.push(context ?? "strict");
        return jar.header(url, context);
      },
      receive: jar.receive.bind(jar),
      ready: () => jar.ready(),
    };
    await send({}, { jar: recording });
    expect(contexts).toEqual(["strict", "none", "none"]);
  });

  it("gives each hop only the time left of the request's time-out", async () => {
    a.route("/start", { status: 302, headers: [["Location", "/next"]], delayMs: 90 });
    a.route("/next", { body: "ok" });
    await send({}, { settings: { timeoutMs: 1000 } });
    const budgets = calls.map((call) => (call.transportSettings as { timeoutMs: number }).timeoutMs);
    expect(budgets[0]).toBe(1000);
    expect(budgets[1]).toBeLessThanOrEqual(910);

    calls.length = 0;
    a.route("/start", { status: 302, headers: [["Location", "/next"]], delayMs: 120 });
    await expect(send({}, { settings: { timeoutMs: 100 } })).rejects.toThrow("Request timed out.");
    expect(a.received.filter((r) => r.url === "/next")).toHaveLength(1);
    expect(store.bodies.size).toBe(1);
  });

  it.each([
    ["exactly the inline limit stays content-backed", INLINE_RESPONSE_MAX_BYTES, 1000, true],
    ["one byte less is read into the page", INLINE_RESPONSE_MAX_BYTES - 1, 1000, false],
    ["a small body with a 64 KiB line stays content-backed", 70_000, 65_536, true],
    ["a small body with shorter lines is read", 70_000, 65_535, false],
  ])("%s", async (_name, size, lineLength, backed) => {
    const line = "x".repeat(lineLength) + "\n";
    const body = Buffer.from(line.repeat(Math.ceil(size / line.length)).slice(0, size));
    a.route("/start", { body });
    const result = await send({});
    expect(isContentBackedResponse(result)).toBe(backed);
    if (backed) {
      expect((result as ContentExchange).content.byteLength).toBe(size);
    } else {
      const inline = result as InlineResponse;
      expect(inline.size).toBe(size);
      expect(Buffer.from(inline.bodyBase64, "base64").equals(body)).toBe(true);
      expect(inline.sourceExchange?.content.byteLength).toBe(size);
    }
    expect(store.bodies.size).toBe(1);
  });

  it("decodes multi-byte characters split across read windows", async () => {
    // Three-byte windows cut every two-byte "é" after its first byte now and then.
    const narrow = {
      readRange: (ref: { id: string }, range: unknown) => store.readRange(ref, { ...(range as object), length: 3 }),
      release: store.release,
    };
    a.route("/start", { body: Buffer.concat([Buffer.from("é".repeat(10)), Buffer.from([0xff])]) });
    const result = (await send({}, { content: narrow })) as InlineResponse;
    expect(result.text).toBe("é".repeat(10) + "\ufffd");
  });

  it("releases the body of a hop that answers after the abort", async () => {
    a.route("/start", { body: "late", delayMs: 50 });
    const controller = new AbortController();
    const real = loopbackTransport(store, calls);
    const transport: typeof real = async (request) => {
      const answer = await real(request, {});
      controller.abort();
      return answer;
    };
    await expect(send({}, { transport, signal: controller.signal })).rejects.toMatchObject({
      name: "AbortError",
      message: "The request was cancelled",
    });
    expect(store.bodies.size).toBe(0);
  });

  it("a failed read releases the stored body and passes the read's error on", async () => {
    a.route("/start", { body: "small" });
    const failing = {
      readRange: async () => {
        throw new Error("Response storage is unavailable");
      },
      release: store.release,
    };
    await expect(send({}, { content: failing })).rejects.toThrow("Response storage is unavailable");
    expect(store.bodies.size).toBe(0);
  });

  it("without a transport the sentence names the desktop application", async () => {
    await expect(send({}, { transport: undefined })).rejects.toThrow(/desktop app/);
    await expect(send({ url: "not a url" })).rejects.toThrow("Enter a valid HTTP or HTTPS URL.");
  });

  it("adds up the hops' timings into one timeline", async () => {
    a.route("/start", { status: 302, headers: [["Location", "/next"]], delayMs: 20 });
    a.route("/next", { body: "ok", delayMs: 20 });
    const real = loopbackTransport(store, calls);
    const timings = {
      setupMs: 1,
      networkMs: 2,
      encryptionMs: 0,
      sqliteWriteMs: 0,
      storageBackpressureMs: 0,
      nativeTotalMs: 3,
    };
    const transport: typeof real = async (request, options) => ({
      ...(await real(request, options)),
      pipelineTimings: { ...timings, ipcMs: 0.5 },
    });
    const result = (await send({}, { transport })) as InlineResponse;
    const { timeline } = result;
    expect(result.durationMs).toBeGreaterThanOrEqual(40);
    expect(timeline.waitingMs + timeline.downloadMs).toBe(result.durationMs);
    expect(timeline.completedAtMs).toBeGreaterThanOrEqual(timeline.startedAtMs + result.durationMs);
    expect(timeline.processing).toMatchObject({ setupMs: 2, networkMs: 4, nativeTotalMs: 6, ipcMs: 1 });
    expect(timeline.processing?.contentReadMs).toBeGreaterThanOrEqual(0);
    expect(timeline.timeoutMs).toBe(60000);
  });
});

describe("URL and cookie helpers", () => {
  it.each([
    ["https://api.test/x", null],
    ["api.test/x", "Enter a valid HTTP or HTTPS URL."],
    ["ftp://api.test/", "Use an HTTP or HTTPS URL without embedded credentials."],
    ["https://u:p@api.test/", "Use an HTTP or HTTPS URL without embedded credentials."],
    ["https://u@api.test/", "Use an HTTP or HTTPS URL without embedded credentials."],
  ])("parseHttpUrl(%s)", (text, message) => {
    if (message === null) expect(parseHttpUrl(text).host).toBe("api.test");
    else expect(() => parseHttpUrl(text)).toThrow(message);
  });

  it.each([
    ["own=1", "jar=2; own=9", "own=1; jar=2"],
    ["", "a=1; ; b=2", "a=1; b=2"],
    ["  a=1 ;", "", "a=1"],
    ["", "", ""],
  ])("mergeCookieHeaders(%j, %j)", (own, fromJar, expected) => {
    expect(mergeCookieHeaders(own, fromJar)).toBe(expected);
  });

  it("masks every cookie value and keeps the names", () => {
    expect(maskCookieValues("a=1; b=x=y;flag")).toBe("a=********; b=********; ********");
  });
});
