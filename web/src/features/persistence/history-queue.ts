// The one road from the screens to the request history: every operation runs as a step of the
// persistence manager's queue, so history work never interleaves with saves or reconciliations,
// and every change tells the views that subscribed.
import { isInlineResponse, sourceExchangeOf, type StoredResponse } from "@/model/request-defaults";
import {
  decodeFiles,
  encodeFiles,
  revealSecrets,
  sealSecrets,
  type AttachmentRecord,
  type SecretCache,
} from "@/features/workspaces";
import { cloneWithFiles } from "@/model/workspace";
import { isObject } from "@/lib/guards";
import {
  HISTORY_START_OUT_OF_RANGE,
  isShownHistoryTime,
  type DynamicExecution,
  type HistoryEntry,
  type HistoryFilter,
  type HistoryPage,
  type HistoryPort,
  type HistoryQuery,
} from "@/model/history";

export const RETENTION_OUT_OF_RANGE = "Retention must be between 1 and 36500 days.";
export const MIN_RETENTION_DAYS = 1;
export const MAX_RETENTION_DAYS = 36_500;

/** Runs a step after every earlier step has settled; an earlier failure does not stop it. */
export type HistoryEnqueue = <T>(step: () => Promise<T>) => Promise<T>;

export type ExecutionOutcome = "response" | "error" | "cancelled";

/** One sent request as its caller hands it over. */
export interface HistoryExecution {
  documentId: string;
  name: string;
  kind: string;
  /** The request as sent. */
  editor: unknown;
  /** The response exchange (inline or content-backed), or null. */
  response: unknown;
  error: string;
  outcome: ExecutionOutcome;
  /** Milliseconds since 1970 (UTC). */
  startedAt: number;
  durationMs: number;
  dynamicExecution?: DynamicExecution;
}

/** An entry as read back: the editor snapshot with its files and secrets restored. */
export type RestoredHistoryEntry = HistoryEntry & { editor: unknown };

const finiteNumber = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);

export function isValidRetentionDays(days: unknown): days is number {
  return Number.isInteger(days) && (days as number) >= MIN_RETENTION_DAYS && (days as number) <= MAX_RETENTION_DAYS;
}

interface Snapshot {
  id: string;
  editor: unknown;
  response: StoredResponse | null;
  dynamicExecution: DynamicExecution | undefined;
}

/** The entry's start: its response's, else the execution's, in whole milliseconds. */
function startOf(execution: HistoryExecution, response: StoredResponse | null): number {
  const timeline = response !== null && isObject(response.timeline) ? response.timeline : {};
  return Math.trunc(finiteNumber(timeline.startedAtMs) ?? finiteNumber(execution.startedAt) ?? 0);
}

function entryOf(
  execution: HistoryExecution,
  snapshot: Snapshot,
  editor: unknown,
  files: Map<string, AttachmentRecord>,
): HistoryEntry {
  const { response } = snapshot;
  const request = isObject(snapshot.editor) ? snapshot.editor : {};
  const inner =
    response === null
      ? undefined
      : isInlineResponse(response)
        ? response
        : isObject(response.response)
          ? response.response
          : undefined;
  const timeline = response !== null && isObject(response.timeline) ? response.timeline : {};
  const displayRequest = isObject(timeline.displayRequest) ? timeline.displayRequest : {};
  const sentRequest = isObject(timeline.request) ? timeline.request : {};
  const durationMs = finiteNumber(inner?.durationMs) ?? finiteNumber(execution.durationMs) ?? 0;
  const status = finiteNumber(inner?.status);
  let size = 0;
  if (response !== null) {
    size = isInlineResponse(response)
      ? (finiteNumber(response.size) ?? 0)
      : (finiteNumber(isObject(response.content) ? response.content.byteLength : undefined) ?? 0);
  }
  return {
    version: 1,
    id: snapshot.id,
    documentId: execution.documentId,
    name: execution.name,
    kind: execution.kind,
    method: execution.kind === "graphql" ? "POST" : (text(request.method) ?? "GET"),
    url: text(displayRequest.url) ?? text(sentRequest.url) ?? text(request.url) ?? "",
    startedAt: startOf(execution, response),
    durationMs: Math.max(0, durationMs),
    outcome: execution.outcome,
    status: status ?? null,
    size,
    pinned: false,
    editor,
    response,
    error: execution.error,
    files: Object.fromEntries(files),
    ...(snapshot.dynamicExecution ? { dynamicExecution: snapshot.dynamicExecution } : {}),
  };
}

export class RequestHistoryQueue {
  private readonly listeners = new Set<() => void>();
  private revision = 0;
  private readonly attachmentLeases = new Map<string, number>();

  constructor(
    readonly port: HistoryPort,
    readonly secure: SecretCache,
    private readonly enqueue: HistoryEnqueue,
  ) {}

  // Both are handed unbound to the view framework's external-store subscription.
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = (): number => this.revision;

  private notify(): void {
    this.revision += 1;
    for (const listener of [...this.listeners]) listener();
  }

  /**
   * Keeps the workspace's attachment records alive while an execution that needs them is on its
   * way into the history. The release takes the lease back once, however often it is called.
   */
  retainAttachments(workspace: string): () => void {
    this.attachmentLeases.set(workspace, (this.attachmentLeases.get(workspace) ?? 0) + 1);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const count = (this.attachmentLeases.get(workspace) ?? 0) - 1;
      if (count > 0) this.attachmentLeases.set(workspace, count);
      else this.attachmentLeases.delete(workspace);
    };
  }

  hasPendingExecutions(workspace: string): boolean {
    return (this.attachmentLeases.get(workspace) ?? 0) > 0;
  }

  append(workspace: string, execution: HistoryExecution): Promise<string> {
    // Copied now, not when the step runs: the caller may go on editing its request and response.
    const given = isObject(execution.response) ? execution.response : null;
    const snapshot: Snapshot = {
      id: crypto.randomUUID(),
      editor: cloneWithFiles(execution.editor),
      response: given === null ? null : structuredClone(sourceExchangeOf(given)),
      dynamicExecution: execution.dynamicExecution ? structuredClone(execution.dynamicExecution) : undefined,
    };
    const copy = { ...execution };
    // Refused before anything is stored: an entry no date can show would be listed by no view.
    if (!isShownHistoryTime(startOf(copy, snapshot.response))) {
      return Promise.reject(new Error(HISTORY_START_OUT_OF_RANGE));
    }
    return this.enqueue(async () => {
      // The entry's secrets are stored first; an entry that is not written takes them back out,
      // so no secret outlives the record that would have pointed at it.
      const stored: string[] = [];
      const recording: SecretCache = {
        get: (reference) => this.secure.get(reference),
        exists: (reference) => this.secure.exists(reference),
        delete: (reference) => this.secure.delete(reference),
        set: async (reference, value) => {
          await this.secure.set(reference, value);
          stored.push(reference);
        },
      };
      try {
        const files = new Map<string, AttachmentRecord>();
        const sealed = await sealSecrets(snapshot.editor, recording, workspace, `history/${snapshot.id}/editor`);
        const editor = await encodeFiles(sealed, files);
        await this.port.append(workspace, entryOf(copy, snapshot, editor, files));
      } catch (error) {
        await Promise.all(stored.map((reference) => this.secure.delete(reference).catch(() => {})));
        throw error;
      }
      this.notify();
      return snapshot.id;
    });
  }

  list(workspace: string, query: HistoryQuery = {}): Promise<HistoryPage> {
    return this.enqueue(() => this.port.list(workspace, query));
  }

  existing(workspace: string, ids: string[]): Promise<string[]> {
    return this.enqueue(() => this.port.existing(workspace, ids));
  }

  read(workspace: string, id: string): Promise<RestoredHistoryEntry | null> {
    return this.enqueue(async () => {
      const entry = await this.port.read(workspace, id);
      if (entry === null || entry === undefined) return null;
      if (entry.editor === null || entry.editor === undefined) return { ...entry, editor: null };
      const records = new Map<string, unknown>(Object.entries(isObject(entry.files) ? entry.files : {}));
      const readAttachment = this.port.readAttachment?.bind(this.port);
      const decoded = decodeFiles(entry.editor, records, workspace, readAttachment);
      return { ...entry, editor: await revealSecrets(decoded, this.secure) };
    });
  }

  remove(workspace: string, filter: HistoryFilter = {}): Promise<void> {
    return this.enqueue(async () => {
      await this.port.remove(workspace, filter);
      this.notify();
    });
  }

  pin(workspace: string, id: string, pinned: boolean): Promise<void> {
    return this.enqueue(async () => {
      await this.port.pin(workspace, id, pinned);
      this.notify();
    });
  }

  settings(workspace: string, days?: number): Promise<{ retentionDays: number }> {
    if (days !== undefined && !isValidRetentionDays(days)) return Promise.reject(new Error(RETENTION_OUT_OF_RANGE));
    return this.enqueue(async () => {
      const settings = await this.port.settings(workspace, days);
      if (days !== undefined) {
        await this.port.prune(workspace);
        this.notify();
      }
      return settings;
    });
  }

  prune(workspace: string): Promise<void> {
    return this.enqueue(async () => {
      await this.port.prune(workspace);
      this.notify();
    });
  }
}
