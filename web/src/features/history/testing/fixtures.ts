// Shared by the history tests: a real browser history store in fake IndexedDB behind a queue that
// runs its steps one at a time, as the persistence manager's does.
import { BrowserSecureStore, SecureValueCache } from "@/features/secure-store/secure-store";
import { PreviewStorage } from "@/lib/preview-storage";
import { BrowserHistoryStore, previewHistoryStorage, type HistoryEntry, type HistoryPort } from "@/model/history";
import { RequestHistoryQueue, type HistoryEnqueue } from "@/features/persistence/history-queue";

export function serialQueue(): HistoryEnqueue & { steps: number } {
  let tail: Promise<unknown> = Promise.resolve();
  const enqueue = (<T>(step: () => Promise<T>): Promise<T> => {
    enqueue.steps += 1;
    const run = tail.catch(() => undefined).then(step);
    tail = run;
    return run;
  }) as HistoryEnqueue & { steps: number };
  enqueue.steps = 0;
  return enqueue;
}

export interface HistoryFixture {
  workspace: string;
  storage: PreviewStorage;
  store: BrowserHistoryStore;
  secrets: BrowserSecureStore;
  queue: RequestHistoryQueue;
  enqueue: ReturnType<typeof serialQueue>;
  /** The clock the store prunes by. */
  clock: { now: number };
}

export function historyFixture(
  options: { now?: number; port?: (store: BrowserHistoryStore) => HistoryPort } = {},
): HistoryFixture {
  const storage = new PreviewStorage();
  const clock = { now: options.now ?? Date.now() };
  const store = new BrowserHistoryStore(previewHistoryStorage(storage), () => clock.now);
  const secrets = new BrowserSecureStore(storage);
  const enqueue = serialQueue();
  const port = options.port ? options.port(store) : store;
  const queue = new RequestHistoryQueue(port, new SecureValueCache(secrets), enqueue);
  return { workspace: `w-${crypto.randomUUID()}`, storage, store, secrets, queue, enqueue, clock };
}

/** A stored entry as the store's index keeps it, for seeding lists without the append path. */
export function storedEntry(id: string, startedAt: number, extra: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    version: 1,
    id,
    documentId: "doc-1",
    name: "",
    kind: "http",
    method: "GET",
    url: `https://api.test/items/${id}`,
    startedAt,
    durationMs: 12.4,
    status: 200,
    outcome: "response",
    size: 2048,
    pinned: false,
    editor: null,
    response: null,
    error: "",
    files: {},
    ...extra,
  };
}

/** Writes many entries in one transaction, as an index built elsewhere would hold them. */
export async function seedHistory(fixture: HistoryFixture, entries: HistoryEntry[]): Promise<void> {
  const port = previewHistoryStorage(fixture.storage);
  const { workspace } = fixture;
  const summaries = entries.map(
    ({ editor: _e, response: _r, error: _x, files: _f, version: _v, ...summary }) => summary,
  );
  await port.write([
    { key: `history/${workspace}/index`, value: summaries },
    ...entries.map((entry) => ({ key: `history/${workspace}/entry/${entry.id}`, value: entry })),
  ]);
}
