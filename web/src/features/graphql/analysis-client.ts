// Schema normalisation in a fresh module worker per analysis, so that a large schema does not
// block the page; the page does the work itself where there are no workers.
import {
  answerSchemaRequest,
  SCHEMA_WORKER_NAME,
  type SchemaProfile,
  type SchemaReplyMessage,
} from "./analysis-protocol";
import { recordMeasure, SCHEMA_MEASURES } from "./schema";

export const SCHEMA_ANALYSIS_CANCELLED = "GraphQL schema analysis was cancelled.";
export const SCHEMA_WORKER_FAILED = "GraphQL schema analysis worker failed.";

export interface SchemaAnalysisResult {
  normalizedSdl: string;
  profile: SchemaProfile & { roundTripMs: number; worker: boolean };
}

/** What the client needs of a worker. */
export interface SchemaWorker {
  postMessage(message: unknown): void;
  terminate(): void;
  addEventListener(type: "message" | "error", listener: (event: Event) => void): void;
  removeEventListener(type: "message" | "error", listener: (event: Event) => void): void;
}

export type SchemaWorkerFactory = () => SchemaWorker | null | undefined;

export function cancelledError(): DOMException {
  return new DOMException(SCHEMA_ANALYSIS_CANCELLED, "AbortError");
}

/** The factory of the application: a module worker from the schema-worker script, or none. */
export function createSchemaWorkerFactory(): SchemaWorkerFactory | undefined {
  if (typeof Worker === "undefined") return undefined;
  return () =>
    new Worker(new URL("./graphql-schema.worker.ts", import.meta.url), { type: "module", name: SCHEMA_WORKER_NAME });
}

function inline(source: string): SchemaAnalysisResult {
  const reply = answerSchemaRequest({ kind: "normalize-schema", requestId: 0, source });
  if (reply.kind === "schema-analysis-error") throw new Error(reply.message);
  return {
    normalizedSdl: reply.normalizedSdl,
    profile: { ...reply.profile, roundTripMs: reply.profile.durationMs, worker: false },
  };
}

interface ActiveAnalysis {
  worker: SchemaWorker | null;
  fail(error: Error): void;
}

export class SchemaAnalysisClient {
  private active: ActiveAnalysis | null = null;
  private nextRequestId = 1;

  constructor(private readonly workerFactory?: SchemaWorkerFactory) {}

  async analyze(source: string, signal?: AbortSignal): Promise<SchemaAnalysisResult> {
    if (signal?.aborted) throw cancelledError();
    this.cancel();
    if (!this.workerFactory) {
      // Yield once so that a cancel from the same turn still wins over the inline work.
      let cancelled = false;
      const mine: ActiveAnalysis = { worker: null, fail: () => (cancelled = true) };
      this.active = mine;
      await Promise.resolve();
      if (this.active === mine) this.active = null;
      if (cancelled || signal?.aborted) throw cancelledError();
      return inline(source);
    }
    const worker = this.workerFactory();
    if (!worker) return inline(source);
    const requestId = this.nextRequestId++;
    const started = performance.now();
    return new Promise<SchemaAnalysisResult>((resolve, reject) => {
      const finish = () => {
        worker.removeEventListener("message", onMessage);
        worker.removeEventListener("error", onError);
        signal?.removeEventListener("abort", onAbort);
        worker.terminate();
        if (this.active === analysis) this.active = null;
      };
      const analysis: ActiveAnalysis = {
        worker,
        fail: (error) => {
          finish();
          reject(error);
        },
      };
      const onAbort = () => analysis.fail(cancelledError());
      const onError = (event: Event) => {
        const message = (event as ErrorEvent).message;
        analysis.fail(new Error(typeof message === "string" && message !== "" ? message : SCHEMA_WORKER_FAILED));
      };
      const onMessage = (event: Event) => {
        const reply = (event as MessageEvent<SchemaReplyMessage>).data;
        if (reply?.requestId !== requestId) return;
        finish();
        if (reply.kind === "schema-analysis-error") {
          reject(new Error(reply.message));
          return;
        }
        recordMeasure(SCHEMA_MEASURES.roundTrip, started);
        resolve({
          normalizedSdl: reply.normalizedSdl,
          profile: { ...reply.profile, roundTripMs: performance.now() - started, worker: true },
        });
      };
      this.active = analysis;
      worker.addEventListener("message", onMessage);
      worker.addEventListener("error", onError);
      signal?.addEventListener("abort", onAbort, { once: true });
      worker.postMessage({ kind: "normalize-schema", requestId, source });
    });
  }

  /** Fails the running analysis with the cancellation error and stops its worker. */
  cancel(): void {
    const active = this.active;
    this.active = null;
    if (!active) return;
    active.fail(cancelledError());
    active.worker?.terminate();
  }

  dispose(): void {
    this.cancel();
  }
}
