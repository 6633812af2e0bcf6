import "fake-indexeddb/auto";
import { describe, expect, it, vi } from "vitest";
import { ATTACHMENT_DAMAGED, decodeFiles } from "@/features/workspaces/attachments";
import { createRequest, type Request } from "@/model/workspace";
import { HISTORY_START_OUT_OF_RANGE, type HistoryEntry, type HistoryPort } from "@/model/history";
import { RETENTION_OUT_OF_RANGE, type HistoryExecution } from "./history-queue";
import { historyFixture, storedEntry } from "@/features/history/testing/fixtures";

const DAY = 86_400_000;

function sentRequest(): Request {
  const request = createRequest();
  request.method = "PUT";
  request.url = "https://api.test/users/{{id}}";
  request.auth = { ...request.auth, type: "bearer", bearer: { token: "bearer-secret-1", prefix: "Bearer" } };
  request.headers = [{ id: "h1", name: "X-Api-Key", value: "header-secret-2", enabled: true, secret: true }];
  const file = new File([new Uint8Array([1, 2, 3, 250])], "payload.bin", {
    type: "application/octet-stream",
    lastModified: 7,
  });
  request.body = {
    ...request.body,
    type: "binary",
    binary: { file, name: file.name, size: file.size, mimeType: file.type },
  };
  return request;
}

const contentExchange = (startedAtMs: number) => ({
  protocolVersion: 2,
  request: { method: "PUT" },
  response: { status: 404, statusText: "Not Found", headers: [], url: "https://api.test/users/7", durationMs: 31.6 },
  content: { id: `content-${"a".repeat(32)}`, byteLength: 5120, mediaType: "application/json", complete: true },
  timeline: {
    startedAtMs,
    request: { url: "https://api.test/users/7", method: "PUT", headers: [] },
    displayRequest: { url: "https://api.test/users/{{id}}", method: "PUT" },
  },
});

function execution(extra: Partial<HistoryExecution> = {}): HistoryExecution {
  return {
    documentId: "doc-1",
    name: "Update user",
    kind: "http",
    editor: sentRequest(),
    response: null,
    error: "",
    outcome: "response",
    startedAt: Date.now(),
    durationMs: 5,
    ...extra,
  };
}

// jsdom's File has no arrayBuffer(); the reader works for plain files and stored ones alike.
async function bytesOf(file: File): Promise<number[]> {
  if (typeof file.arrayBuffer === "function") return [...new Uint8Array(await file.arrayBuffer())];
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve([...new Uint8Array(reader.result as ArrayBuffer)]);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

async function storedJson(fixture: ReturnType<typeof historyFixture>, id: string): Promise<string> {
  return JSON.stringify(await fixture.store.read(fixture.workspace, id));
}

describe("appending to the request history", () => {
  it("keeps the content-backed exchange behind an inlined body, seals secrets and encodes files", async () => {
    const fixture = historyFixture();
    const { queue, workspace } = fixture;
    const started = Date.now() - 1000;
    const exchange = contentExchange(started + 0.75);
    const inline = {
      url: "https://api.test/users/7",
      status: 404,
      text: "{}",
      bodyBase64: "e30=",
      size: 2,
      durationMs: 1,
      sourceExchange: exchange,
    };
    const given = execution({
      response: inline,
      dynamicExecution: {
        variableName: "token",
        extraction: { status: "error", language: "jq", expression: ".a", error: "" },
      },
    });
    const notified = vi.fn();
    queue.subscribe(notified);

    const pending = queue.append(workspace, given);
    // The caller's objects change after the call: the entry keeps what was sent.
    (given.editor as Request).url = "https://changed.test";
    exchange.response.status = 500;
    given.dynamicExecution!.variableName = "changed";
    const id = await pending;

    const stored = (await fixture.store.read(workspace, id)) as HistoryEntry;
    expect(stored).toMatchObject({
      version: 1,
      id,
      documentId: "doc-1",
      name: "Update user",
      method: "PUT",
      url: "https://api.test/users/{{id}}",
      startedAt: Math.trunc(started + 0.75),
      durationMs: 31.6,
      status: 404,
      size: 5120,
      outcome: "response",
      pinned: false,
      dynamicExecution: { variableName: "token" },
    });
    expect(stored.response).toEqual({ ...contentExchange(started + 0.75) });
    const text = await storedJson(fixture, id);
    expect(text).not.toContain("bearer-secret-1");
    expect(text).not.toContain("header-secret-2");
    expect(text).not.toContain("changed.test");
    // Secrets live in the secure store under the entry's own prefix; the file in the entry's map.
    const prefix = `yorl/${workspace}/history/${id}/editor/`;
    const secretKeys = (await fixture.storage.keys("secrets")).filter((key) => key.startsWith(prefix));
    expect(secretKeys).toHaveLength(2);
    expect(await Promise.all(secretKeys.map((key) => fixture.secrets.get(key)))).toEqual(
      expect.arrayContaining(["bearer-secret-1", "header-secret-2"]),
    );
    const files = Object.values(stored.files) as Array<{ name: string; base64: string }>;
    expect(files).toEqual([expect.objectContaining({ name: "payload.bin", base64: "AQID+g==" })]);
    expect(notified).toHaveBeenCalledTimes(1);
    expect(queue.getSnapshot()).toBe(1);

    const read = await queue.read(workspace, id);
    const editor = read!.editor as Request;
    expect(editor.url).toBe("https://api.test/users/{{id}}");
    expect(editor.auth.bearer.token).toBe("bearer-secret-1");
    expect(editor.headers[0]!.value).toBe("header-secret-2");
    expect(editor.body.binary!.file).toBeInstanceOf(File);
    expect(await bytesOf(editor.body.binary!.file)).toEqual([1, 2, 3, 250]);
  });

  const startedAt = 1_765_000_000_000;
  it.each([
    {
      what: "no response: no status, no size, the execution's start truncated",
      given: {
        response: null,
        outcome: "error" as const,
        error: "Connection refused",
        startedAt: startedAt + 0.9,
        durationMs: 40,
      },
      expected: {
        status: null,
        size: 0,
        startedAt,
        durationMs: 40,
        outcome: "error",
        error: "Connection refused",
        url: "https://api.test/users/{{id}}",
      },
    },
    {
      what: "a negative duration is kept as zero",
      given: { response: null, outcome: "cancelled" as const, startedAt, durationMs: -3 },
      expected: { durationMs: 0, status: null, outcome: "cancelled" },
    },
    {
      what: "an inline body without a source exchange: its own size, status and duration",
      given: {
        response: {
          url: "u",
          status: 201,
          statusText: "Created",
          headers: [],
          text: "ok",
          bodyBase64: "b2s=",
          size: 2,
          durationMs: 8,
          timeline: { startedAtMs: startedAt, request: { url: "https://sent.test/" } },
        },
        startedAt: startedAt + 5000,
        durationMs: 99,
      },
      expected: { status: 201, size: 2, durationMs: 8, startedAt, url: "https://sent.test/" },
    },
    {
      what: "a GraphQL execution is recorded as POST",
      given: { kind: "graphql", response: null, startedAt },
      expected: { method: "POST", kind: "graphql" },
    },
  ])("$what", async ({ given, expected }) => {
    const fixture = historyFixture({ now: startedAt + DAY });
    const id = await fixture.queue.append(fixture.workspace, execution(given));
    expect(await fixture.store.read(fixture.workspace, id)).toMatchObject(expected);
  });

  it("records a file that is already a stored attachment by reference and reads it back through the port", async () => {
    const fixture = historyFixture({
      port: (store) => {
        const port: HistoryPort = Object.create(store) as HistoryPort;
        port.readAttachment = async (workspace, id) => {
          calls.push([workspace, id]);
          return new Uint8Array([9, 8, 7]);
        };
        return port;
      },
    });
    const calls: Array<[string, string]> = [];
    const { queue, workspace } = fixture;
    const attachment = {
      version: 1,
      native: true,
      name: "stored.bin",
      type: "application/octet-stream",
      lastModified: 3,
      size: 3,
    };
    const file = decodeFiles(
      { __yorlFileRef: "att-1" },
      new Map([["att-1", attachment]]),
      workspace,
      async () => new Uint8Array(),
    ) as File;
    const request = createRequest();
    request.body = { ...request.body, type: "binary", binary: { file, name: file.name, size: 3, mimeType: file.type } };

    const id = await queue.append(workspace, execution({ editor: request }));
    const stored = (await fixture.store.read(workspace, id)) as HistoryEntry;
    expect(stored.files).toEqual({ "att-1": expect.objectContaining({ native: true, name: "stored.bin" }) });

    const read = await queue.read(workspace, id);
    const restored = (read!.editor as Request).body.binary!.file;
    expect(await bytesOf(restored)).toEqual([9, 8, 7]);
    expect(calls).toEqual([[workspace, "att-1"]]);
  });
});

describe("an append whose start no date can hold", () => {
  const EDGE = 8.64e15;
  it.each<{ what: string; at: number; from: "execution" | "response"; taken: boolean }>([
    { what: "the latest date", at: EDGE, from: "execution", taken: true },
    { what: "the earliest date", at: -EDGE, from: "response", taken: true },
    { what: "a fraction past the latest date, truncated to it", at: EDGE + 0.5, from: "execution", taken: true },
    { what: "a millisecond past the latest date", at: EDGE + 1, from: "response", taken: false },
    { what: "a millisecond before the earliest date", at: -EDGE - 1, from: "execution", taken: false },
    { what: "1e17", at: 1e17, from: "response", taken: false },
    { what: "1e17 from the execution", at: 1e17, from: "execution", taken: false },
  ])("$what ($from)", async ({ at, from, taken }) => {
    const fixture = historyFixture();
    const given =
      from === "execution"
        ? execution({ startedAt: at })
        : execution({ startedAt: Date.now(), response: contentExchange(at) });
    const steps = fixture.enqueue.steps;
    const appended = fixture.queue.append(fixture.workspace, given);
    if (taken) {
      const id = await appended;
      // The earliest date is older than any retention: taken, then pruned at once.
      if (at > 0) expect((await fixture.store.read(fixture.workspace, id))?.startedAt).toBe(Math.trunc(at));
      return;
    }
    await expect(appended).rejects.toThrow(HISTORY_START_OUT_OF_RANGE);
    // Refused before its step: no secret of the request was stored, nothing was written.
    expect(fixture.enqueue.steps).toBe(steps);
    const secrets = await fixture.storage.keys("secrets");
    expect(secrets.filter((key) => key.startsWith(`yorl/${fixture.workspace}/`))).toEqual([]);
    expect((await fixture.store.list(fixture.workspace, {})).items).toEqual([]);
  });

  it("is refused by the browser store itself too", async () => {
    const fixture = historyFixture();
    for (const at of [1e17, -8.64e15 - 1]) {
      await expect(fixture.store.append(fixture.workspace, storedEntry("x", at))).rejects.toThrow(
        HISTORY_START_OUT_OF_RANGE,
      );
    }
    await fixture.store.append(fixture.workspace, storedEntry("edge", 8.64e15));
    expect(await fixture.store.existing(fixture.workspace, ["x", "edge"])).toEqual(["edge"]);
  });
});

describe("an append that fails", () => {
  it("takes the entry's secrets back out of the secure store and writes nothing", async () => {
    const stored: string[] = [];
    const fixture = historyFixture({
      port: (store) =>
        ({
          ...store,
          list: store.list.bind(store),
          append: async (_workspace: string, entry: HistoryEntry) => {
            stored.push(...JSON.stringify(entry.editor).match(/yorl\/[^"]+/g)!);
            throw new Error("History database operation failed");
          },
        }) as unknown as HistoryPort,
    });
    await expect(fixture.queue.append(fixture.workspace, execution())).rejects.toThrow(
      "History database operation failed",
    );
    expect(stored.length).toBeGreaterThan(0);
    for (const reference of stored) expect(await fixture.secrets.get(reference)).toBeNull();
    expect((await fixture.store.list(fixture.workspace, {})).items).toEqual([]);
  });
});

describe("the history queue's steps", () => {
  it("run in the order asked, and a failed step does not stop the ones behind it", async () => {
    const fixture = historyFixture({
      port: (store) => {
        const port: HistoryPort = Object.create(store) as HistoryPort;
        let failures = 1;
        port.append = async (workspace, entry) => {
          if (failures-- > 0) throw new Error("History database operation failed");
          return store.append(workspace, entry);
        };
        return port;
      },
    });
    const { queue, workspace } = fixture;
    const notified = vi.fn();
    queue.subscribe(notified);
    const now = Date.now();
    const failed = queue.append(workspace, execution({ name: "first", startedAt: now - 2 }));
    const second = queue.append(workspace, execution({ name: "second", startedAt: now - 1 }));
    const listed = queue.list(workspace);
    const existing = second.then((id) => queue.existing(workspace, [id, "missing"]));

    await expect(failed).rejects.toThrow("History database operation failed");
    const secondId = await second;
    // The list was asked for before the second append finished, and still sees it.
    expect((await listed).items.map((item) => item.name)).toEqual(["second"]);
    expect(await existing).toEqual([secondId]);
    expect(notified).toHaveBeenCalledTimes(1);
  });

  it("reads null for an unknown entry, no editor for an entry without a snapshot, and fails on a damaged attachment", async () => {
    const fixture = historyFixture();
    const { queue, workspace } = fixture;
    const now = Date.now();
    await fixture.store.append(workspace, storedEntry("plain", now, { editor: null }));
    await fixture.store.append(
      workspace,
      storedEntry("broken", now, { editor: { body: { binary: { file: { __yorlFileRef: "gone" } } } }, files: {} }),
    );

    expect(await queue.read(workspace, "nothing")).toBeNull();
    expect(await queue.read(workspace, "plain")).toMatchObject({ id: "plain", editor: null });
    await expect(queue.read(workspace, "broken")).rejects.toThrow(ATTACHMENT_DAMAGED);
  });

  it("notifies after remove, pin, prune and a retention change, and not after reads", async () => {
    const now = Date.now();
    const fixture = historyFixture({ now });
    const { queue, workspace, store } = fixture;
    await store.append(workspace, storedEntry("old", now - 10 * DAY));
    await store.append(workspace, storedEntry("kept", now - 10 * DAY));
    await store.append(workspace, storedEntry("new", now - DAY));
    const notified = vi.fn();
    queue.subscribe(notified);

    await queue.list(workspace);
    await queue.existing(workspace, ["old"]);
    await queue.read(workspace, "old");
    expect(await queue.settings(workspace)).toEqual({ retentionDays: 30 });
    expect(notified).not.toHaveBeenCalled();

    await queue.pin(workspace, "kept", true);
    expect(await queue.settings(workspace, 7)).toEqual({ retentionDays: 7 });
    // The shorter retention prunes at once: the old unpinned entry is gone, the pinned one stays.
    expect(await store.existing(workspace, ["old", "kept", "new"])).toEqual(["kept", "new"]);
    await queue.remove(workspace, { id: "new" });
    await queue.prune(workspace);
    expect(notified).toHaveBeenCalledTimes(4);
    expect(queue.getSnapshot()).toBe(4);

    await queue.remove(workspace);
    expect((await queue.list(workspace)).items).toEqual([]);
  });

  it.each([0, 36_501, 30.5, Number.NaN])("refuses a retention of %s days without queueing", async (days) => {
    const fixture = historyFixture();
    await expect(fixture.queue.settings(fixture.workspace, days)).rejects.toThrow(RETENTION_OUT_OF_RANGE);
    expect(fixture.enqueue.steps).toBe(0);
  });
});

describe("attachment leases", () => {
  it("are counted per workspace and each release takes its lease back once", () => {
    const { queue } = historyFixture();
    const first = queue.retainAttachments("w1");
    const second = queue.retainAttachments("w1");
    const other = queue.retainAttachments("w2");
    first();
    first();
    expect(queue.hasPendingExecutions("w1")).toBe(true);
    second();
    expect(queue.hasPendingExecutions("w1")).toBe(false);
    expect(queue.hasPendingExecutions("w2")).toBe(true);
    other();
    expect(queue.hasPendingExecutions("w2")).toBe(false);
    expect(queue.hasPendingExecutions("never")).toBe(false);
  });
});
