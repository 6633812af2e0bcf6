// Reading a large project's files on several cores: module workers each read a share of the
// files with the page's own strict reader and hand the values back, while the page waits for its
// workspaces anyway. What a worker could not read (or a worker that fails) is left to the page,
// which reads it as always and tells its sentence; where there are no workers, the page reads
// everything itself.
import type { ReadReply, ReadRequest } from "./strict-yaml";

type Plain = Record<string, unknown>;

/**
 * Below this many files the workers' start costs more than they save: starting them and their
 * copy of the YAML library takes about a third of a second in the web view, and the page reads
 * about ten thousand small files a second.
 */
export const PARALLEL_READ_MINIMUM = 5000;
/** The most workers a read starts. */
export const PARALLEL_READ_WORKERS = 4;
/** How long a read waits for a worker before the page reads that worker's share itself. */
export const PARALLEL_READ_TIMEOUT_MS = 30_000;

/** What the reader needs of a worker. */
export interface ReadWorker {
  postMessage(message: unknown): void;
  terminate(): void;
  addEventListener(type: "message" | "messageerror" | "error", listener: (event: Event) => void): void;
}

export type ReadWorkerFactory = () => ReadWorker;

/** The application's workers: module workers of the read script, or none where there are none. */
export function defaultReadWorkers(): ReadWorkerFactory | undefined {
  if (typeof Worker === "undefined") return undefined;
  return () => new Worker(new URL("./yaml-read.worker.ts", import.meta.url), { type: "module", name: "yaml-read" });
}

/**
 * How many files one message to a worker holds. A worker is handed its share a batch at a time,
 * with the next one already waiting, so that it holds one batch's texts, values and garbage at a
 * time: handed a whole share at once, each worker's heap grew with the whole share, and four of
 * them held more than the page itself.
 */
export const PARALLEL_READ_BATCH = 500;

/** One share read by one worker: its values, or nothing when the worker failed or took too long. */
function readShare(factory: ReadWorkerFactory, texts: string[]): Promise<Array<Plain | null> | null> {
  return new Promise((resolve) => {
    let worker: ReadWorker;
    try {
      worker = factory();
    } catch {
      resolve(null);
      return;
    }
    const values: Array<Plain | null> = [];
    // Batches are sent in order and answered in order: the next answer is that of `answered + 1`.
    let sent = 0;
    let answered = 0;
    const finish = (result: Array<Plain | null> | null) => {
      clearTimeout(timer);
      worker.terminate();
      resolve(result);
    };
    const timer = setTimeout(() => finish(null), PARALLEL_READ_TIMEOUT_MS);
    const send = () => {
      const start = sent * PARALLEL_READ_BATCH;
      if (start >= texts.length) return;
      sent += 1;
      worker.postMessage({
        requestId: sent,
        texts: texts.slice(start, start + PARALLEL_READ_BATCH),
      } satisfies ReadRequest);
    };
    worker.addEventListener("message", (event) => {
      const reply = (event as MessageEvent<unknown>).data as Partial<ReadReply> | null;
      const expected = Math.min(PARALLEL_READ_BATCH, texts.length - answered * PARALLEL_READ_BATCH);
      if (reply?.requestId !== answered + 1 || !Array.isArray(reply.values) || reply.values.length !== expected) {
        finish(null);
        return;
      }
      answered += 1;
      for (const value of reply.values) values.push(value);
      if (values.length === texts.length) finish(values);
      else send();
    });
    worker.addEventListener("error", () => finish(null));
    // An answer that cannot be received (its values could not be copied to the page) is no
    // answer at all: that share is the page's to read now, not after the timeout.
    worker.addEventListener("messageerror", () => finish(null));
    send();
    send();
  });
}

/**
 * The values of the texts the workers read, by text. Each value is taken once (a second file of
 * the same text is read by the page): the reading of a file changes the value it is handed.
 */
export async function readInParallel(
  texts: string[],
  factory: ReadWorkerFactory | undefined = defaultReadWorkers(),
  cores = typeof navigator === "undefined" ? 1 : navigator.hardwareConcurrency || 1,
): Promise<Map<string, Plain>> {
  const read = new Map<string, Plain>();
  if (!factory || texts.length < PARALLEL_READ_MINIMUM) return read;
  const workers = Math.max(1, Math.min(PARALLEL_READ_WORKERS, cores, Math.floor(texts.length / 2500)));
  const size = Math.ceil(texts.length / workers);
  const shares = Array.from({ length: workers }, (_, index) => texts.slice(index * size, (index + 1) * size));
  const replies = await Promise.all(shares.map((share) => readShare(factory, share)));
  for (const [index, values] of replies.entries()) {
    if (!values) continue;
    const share = shares[index]!;
    for (const [position, value] of values.entries()) {
      const text = share[position]!;
      if (value !== null && !read.has(text)) read.set(text, value);
    }
  }
  return read;
}
