// The query editor's side of its analysis: one GraphQL worker per editor, which keeps the
// editor's schema so that a keystroke sends only the query. Without workers (or when one cannot
// be made) the page answers itself with the same functions.
import { printSchema, type GraphQLSchema } from "graphql";
import { answerQuery, type QueryReplyMessage, type QueryRequestMessage } from "../analysis-protocol";
import { SCHEMA_WORKER_FAILED, type SchemaWorker, type SchemaWorkerFactory } from "../analysis-client";
import type { QueryCompletion, QueryDiagnostic, QueryHover } from "./query-analysis";

type QueryAsk = Exclude<QueryRequestMessage, { kind: "query-schema" }>;
type Ask = QueryAsk extends infer M ? (M extends QueryAsk ? Omit<M, "requestId"> : never) : never;

interface Pending {
  resolve(value: unknown): void;
  reject(error: Error): void;
}

// Printing a large schema is not free: once per schema, however many editors show it.
const printed = new WeakMap<GraphQLSchema, string>();
function sdlOf(schema: GraphQLSchema): string {
  let sdl = printed.get(schema);
  if (sdl === undefined) {
    sdl = printSchema(schema);
    printed.set(schema, sdl);
  }
  return sdl;
}

export class QueryAnalysisClient {
  private schema: GraphQLSchema | null = null;
  private worker: SchemaWorker | null = null;
  private workerless = false;
  private readonly pending = new Map<number, Pending>();
  private nextRequestId = 1;

  constructor(private readonly workerFactory?: SchemaWorkerFactory) {
    this.workerless = !workerFactory;
  }

  /** True once a worker answers this editor's analysis. */
  get usesWorker(): boolean {
    return this.worker !== null;
  }

  setSchema(schema: GraphQLSchema | null): void {
    if (schema === this.schema) return;
    this.schema = schema;
    this.worker?.postMessage({ kind: "query-schema", sdl: schema ? sdlOf(schema) : null });
  }

  diagnostics(query: string): Promise<QueryDiagnostic[]> {
    return this.ask({ kind: "query-diagnostics", query }) as Promise<QueryDiagnostic[]>;
  }

  complete(query: string, offset: number, explicit: boolean): Promise<QueryCompletion | null> {
    return this.ask({ kind: "query-completion", query, offset, explicit }) as Promise<QueryCompletion | null>;
  }

  hover(query: string, offset: number): Promise<QueryHover | null> {
    return this.ask({ kind: "query-hover", query, offset }) as Promise<QueryHover | null>;
  }

  /** Stops the worker and fails what it still owed; a later question starts a new one. */
  dispose(): void {
    this.stopWorker(new Error("The GraphQL editor was closed."));
  }

  private ask(question: Ask): Promise<unknown> {
    const worker = this.ensureWorker();
    if (!worker) {
      try {
        return Promise.resolve(answerQuery(this.schema, { ...question, requestId: 0 }));
      } catch (error) {
        return Promise.reject(error instanceof Error ? error : new Error(String(error)));
      }
    }
    const requestId = this.nextRequestId++;
    return new Promise((resolve, reject) => {
      this.pending.set(requestId, { resolve, reject });
      worker.postMessage({ ...question, requestId });
    });
  }

  private ensureWorker(): SchemaWorker | null {
    if (this.worker || this.workerless) return this.worker;
    const worker = this.workerFactory?.() ?? null;
    if (!worker) {
      this.workerless = true;
      return null;
    }
    worker.addEventListener("message", this.onMessage);
    worker.addEventListener("error", this.onError);
    this.worker = worker;
    worker.postMessage({ kind: "query-schema", sdl: this.schema ? sdlOf(this.schema) : null });
    return worker;
  }

  private readonly onMessage = (event: Event) => {
    const reply = (event as MessageEvent<QueryReplyMessage>).data;
    const waiting = this.pending.get(reply?.requestId);
    if (!waiting || !reply.kind.startsWith("query-")) return;
    this.pending.delete(reply.requestId);
    if (reply.kind === "query-analysis-error") waiting.reject(new Error(reply.message));
    else waiting.resolve(reply.result);
  };

  /** A worker that failed is let go: the next question starts a fresh one with the schema. */
  private readonly onError = (event: Event) => {
    const message = (event as ErrorEvent).message;
    this.stopWorker(new Error(typeof message === "string" && message !== "" ? message : SCHEMA_WORKER_FAILED));
  };

  private stopWorker(reason: Error): void {
    const worker = this.worker;
    this.worker = null;
    if (worker) {
      worker.removeEventListener("message", this.onMessage);
      worker.removeEventListener("error", this.onError);
      worker.terminate();
    }
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const entry of waiting) entry.reject(reason);
  }
}
