import "fake-indexeddb/auto";
import { describe, expect, it } from "vitest";
import { BrowserSecureStore } from "@/features/secure-store/secure-store";
import { PreviewStorage } from "@/lib/preview-storage";
import {
  BrowserHistoryStore,
  createDesktopHistoryPort,
  HISTORY_ANSWER_INVALID,
  LATEST_HISTORY_TIME_MS,
  legacyExecutionToHistoryEntry,
  previewHistoryStorage,
  type HistoryEntry,
} from "@/model/history";

function entry(id: string, startedAt: number, extra: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    version: 1,
    id,
    documentId: "doc-1",
    name: "Users",
    kind: "http",
    method: "GET",
    url: "https://api.test/users",
    startedAt,
    durationMs: 5,
    status: 200,
    outcome: "response",
    size: 2,
    pinned: false,
    editor: null,
    response: { body: "{}" },
    error: "",
    files: {},
    ...extra,
  };
}

function legacyExecution(documentId: string, startedAtMs: number) {
  return {
    documentId,
    name: "Legacy",
    response: {
      url: "https://legacy.test/x",
      status: 201,
      statusText: "Created",
      headers: [],
      bodyBase64: "",
      text: "",
      size: 0,
      durationMs: 3,
      timeline: { startedAtMs, request: { method: "POST", url: "https://legacy.test/x" } },
    },
  };
}

describe("legacy execution conversion", () => {
  // The migration appends only what converts; an entry the history would refuse must not
  // convert, or the migration fails at every start.
  it.each([
    ["the latest date history shows", LATEST_HISTORY_TIME_MS, true],
    ["the earliest date history shows", -LATEST_HISTORY_TIME_MS, true],
    ["a millisecond after the latest date", LATEST_HISTORY_TIME_MS + 1, false],
    ["a millisecond before the earliest date", -LATEST_HISTORY_TIME_MS - 1, false],
    ["a start beyond every date", Number.MAX_VALUE, false],
    ["a fractional start", 1000.5, false],
    ["no start at all", Number.NaN, false],
  ])("%s", (_name, startedAtMs, converts) => {
    const converted = legacyExecutionToHistoryEntry("old-1", legacyExecution("doc-9", startedAtMs));
    if (converts) expect(converted?.startedAt).toBe(startedAtMs);
    else expect(converted).toBeNull();
  });

  it("builds the browser index from the entries that convert and leaves the others out", async () => {
    const storage = new PreviewStorage();
    const workspace = `w-${crypto.randomUUID()}`;
    const records = [
      { table: "request_executions", id: "far", value: legacyExecution("doc-9", 9e15) },
      { table: "request_executions", id: "near", value: legacyExecution("doc-9", 1000) },
    ];
    await storage.write([{ store: "local", key: workspace, value: await storage.seal(records, workspace) }]);
    const store = new BrowserHistoryStore(previewHistoryStorage(storage), () => 2000);
    await store.settings(workspace, 36500);
    expect((await store.index(workspace)).map((e) => e.id)).toEqual(["near"]);
  });
});

describe("desktop history port", () => {
  it("sends each operation to request_history with its members", async () => {
    const calls: unknown[] = [];
    const port = createDesktopHistoryPort(async (command, args) => {
      calls.push([command, args]);
      const operation = (args as { action: { operation: string } }).action.operation;
      return (
        operation === "attachment"
          ? new Uint8Array([1, 2, 255]).buffer
          : operation === "settings"
            ? { retentionDays: 30 }
            : null
      ) as never;
    });
    await port.settings("w");
    await port.settings("w", 7);
    await port.pin("w", "e", true);
    expect(await port.readAttachment!("w", "a")).toEqual(new Uint8Array([1, 2, 255]));
    expect(calls).toEqual([
      ["request_history", { id: "w", action: { operation: "settings" } }],
      ["request_history", { id: "w", action: { operation: "settings", retentionDays: 7 } }],
      ["request_history", { id: "w", action: { operation: "pin", id: "e", pinned: true } }],
      ["request_history", { id: "w", action: { operation: "attachment", id: "a" } }],
    ]);
  });

  it("refuses an attachment answer that is not raw bytes", async () => {
    const port = createDesktopHistoryPort(async () => [1, 2, 255] as never);
    await expect(port.readAttachment!("w", "a")).rejects.toThrow("History attachment was not answered as bytes");
  });
});

describe("desktop history port answers", () => {
  const portAnswering = (answer: unknown) => createDesktopHistoryPort(async () => answer as never);
  const summary = { id: "e1", documentId: "d", method: "GET", url: "http://127.0.0.1/", startedAt: 5, pinned: false };

  it("reads the members the native store leaves null as absent, with the defaults of a summary", async () => {
    const page = await portAnswering({
      items: [{ ...summary, name: null, kind: null, durationMs: null, outcome: null, status: null, size: null }],
      cursor: null,
    }).list("w", {});
    expect(page).toEqual({
      items: [{ ...summary, name: "", kind: "http", outcome: "response", status: null }],
      cursor: null,
    });
    const entry = await portAnswering({
      ...summary,
      version: 1,
      editor: { url: "x" },
      response: null,
      files: null,
    }).read("w", "e1");
    expect(entry).toMatchObject({ id: "e1", editor: { url: "x" }, error: "", files: {} });
    expect(await portAnswering(null).read("w", "gone")).toBeNull();
  });

  it.each([
    ["a page without items", (port: ReturnType<typeof portAnswering>) => port.list("w", {}), { cursor: null }],
    [
      "a summary without its url",
      (port: ReturnType<typeof portAnswering>) => port.list("w", {}),
      { items: [{ ...summary, url: 7 }], cursor: null },
    ],
    [
      "an entry of another version",
      (port: ReturnType<typeof portAnswering>) => port.read("w", "e1"),
      { ...summary, version: 2 },
    ],
    ["ids that are not text", (port: ReturnType<typeof portAnswering>) => port.existing("w", ["e1"]), [1]],
    ["settings without a retention", (port: ReturnType<typeof portAnswering>) => port.settings("w"), {}],
  ])("refuses %s with one sentence", async (_name, operation, answer) => {
    await expect(operation(portAnswering(answer))).rejects.toThrow(HISTORY_ANSWER_INVALID);
  });
});

describe("browser history store", () => {
  it("builds its index once from legacy execution records and drops them from the raw records", async () => {
    const storage = new PreviewStorage();
    const workspace = `w-${crypto.randomUUID()}`;
    const records = [
      { table: "request_executions", id: "old-1", value: legacyExecution("doc-9", 1000) },
      { table: "drafts", id: "d", value: {} },
    ];
    await storage.write([{ store: "local", key: workspace, value: await storage.seal(records, workspace) }]);
    const store = new BrowserHistoryStore(previewHistoryStorage(storage), () => 2000);
    await store.settings(workspace, 36500);
    expect(await store.read(workspace, "old-1")).toMatchObject({
      method: "POST",
      status: 201,
      documentId: "doc-9",
      size: 0,
    });
    const raw = await storage.unseal<Array<{ table: string }>>(await storage.read("local", workspace), workspace);
    expect(raw.map((r) => r.table)).toEqual(["drafts"]);
  });

  it("searches, pages, answers existing ids in its own order, and removes with their secrets", async () => {
    const storage = new PreviewStorage();
    const secrets = new BrowserSecureStore(storage);
    const workspace = `w-${crypto.randomUUID()}`;
    const now = Date.now();
    const store = new BrowserHistoryStore(previewHistoryStorage(storage), () => now);
    await store.append(workspace, entry("a", now - 3000));
    await store.append(workspace, entry("b", now - 2000, { status: undefined, outcome: "error", method: "POST" }));
    await store.append(workspace, entry("c", now - 1000, { status: 500, outcome: "error" }));
    expect((await store.list(workspace, { search: " GET " })).items.map((s) => s.id)).toEqual(["c", "a"]);
    expect((await store.list(workspace, { search: "error" })).items.map((s) => s.id)).toEqual(["b"]);
    const first = await store.list(workspace, { limit: 2 });
    expect(first.items.map((s) => s.id)).toEqual(["c", "b"]);
    expect((await store.list(workspace, { limit: 2, cursor: first.cursor })).items.map((s) => s.id)).toEqual(["a"]);
    expect(await store.existing(workspace, ["c", "x", "a", "a"])).toEqual(["a", "c"]);
    await secrets.set(`yorl/${workspace}/history/a/auth`, "s");
    await secrets.set(`yorl/${workspace}/history/ab/auth`, "kept");
    await store.remove(workspace, { id: "a" });
    expect(await secrets.get(`yorl/${workspace}/history/a/auth`)).toBeNull();
    expect(await secrets.get(`yorl/${workspace}/history/ab/auth`)).toBe("kept");
    expect(await store.read(workspace, "a")).toBeNull();
  });

  it("answers each document's newest execution that has a status as its latest one", async () => {
    const storage = new PreviewStorage();
    const workspace = `w-${crypto.randomUUID()}`;
    const now = Date.now();
    const store = new BrowserHistoryStore(previewHistoryStorage(storage), () => now);
    await store.append(workspace, entry("ok", now - 3000, { status: 200 }));
    // A failed run after it has no status: it is not the document's latest response.
    await store.append(workspace, entry("failed", now - 1000, { status: null, outcome: "error", response: null }));
    await store.append(workspace, entry("other", now - 2000, { documentId: "doc-2", status: 404 }));
    expect((await store.latestExecutions(workspace)).map((record) => record.id)).toEqual(["other", "ok"]);
  });

  it("prunes unpinned entries older than the retention and refuses a bad retention", async () => {
    const storage = new PreviewStorage();
    const workspace = `w-${crypto.randomUUID()}`;
    let now = 10 * 86_400_000;
    const store = new BrowserHistoryStore(previewHistoryStorage(storage), () => now);
    await store.settings(workspace, 1);
    await store.append(workspace, entry("old", now - 1000));
    await store.append(workspace, entry("pinned", now - 1000));
    await store.pin(workspace, "pinned", true);
    now += 86_400_000;
    expect((await store.list(workspace, {})).items.map((s) => s.id)).toEqual(["pinned"]);
    await expect(store.settings(workspace, 0)).rejects.toThrow("Invalid history retention");
    await expect(store.settings(workspace, 1.5)).rejects.toThrow("Invalid history retention");
  });
});
