// The request history behind one shape on both hosts: the desktop adapter over the
// `request_history` command and the browser preview's store in encrypted IndexedDB values.
import { z } from "zod";
import { lazySchema } from "@/lib/lazy-schema";
import { isInlineResponse, parseStoredResponse } from "./request-defaults";
import type { PreviewStorage } from "@/lib/preview-storage";
import { isObject } from "@/lib/guards";

export interface HistorySummary {
  id: string;
  documentId: string;
  name: string;
  kind: string;
  method: string;
  url: string;
  startedAt: number;
  durationMs?: number;
  /** Null (or absent in records written before it was kept) without an HTTP response. */
  status?: number | null;
  outcome: string;
  size?: number;
  pinned: boolean;
  dynamicExecution?: DynamicExecution;
}

/** What a dynamic-variable execution recorded about the variable it resolved. */
export interface DynamicExecution {
  variableName: string;
  extraction?: {
    /** "error" when the extraction failed; any other value is a success. */
    status: string;
    /** "jq", else JSONPath. */
    language: string;
    expression: string;
    error?: string;
  };
}

export interface HistoryEntry extends HistorySummary {
  version: 1;
  editor: unknown;
  response: unknown;
  error: string;
  files: Record<string, unknown>;
}

export interface HistoryQuery {
  documentId?: string;
  search?: string;
  limit?: number;
  cursor?: { startedAt: number; id: string } | null;
}

export interface HistoryPage {
  items: HistorySummary[];
  cursor: { startedAt: number; id: string } | null;
}

export interface HistoryFilter {
  id?: string;
  documentId?: string;
}

export interface HistoryPort {
  append(workspace: string, entry: HistoryEntry): Promise<unknown>;
  list(workspace: string, query: HistoryQuery): Promise<HistoryPage>;
  read(workspace: string, id: string): Promise<HistoryEntry | null>;
  existing(workspace: string, ids: string[]): Promise<string[]>;
  remove(workspace: string, filter: HistoryFilter): Promise<unknown>;
  pin(workspace: string, id: string, pinned: boolean): Promise<unknown>;
  settings(workspace: string, days?: number): Promise<{ retentionDays: number }>;
  prune(workspace: string): Promise<unknown>;
  readAttachment?(workspace: string, id: string): Promise<Uint8Array>;
}

/**
 * The furthest a start time may lie from 1970 either way, in milliseconds: the range of the
 * page's dates. Every history view writes the start out as a date, so an entry beyond it could
 * never be shown; appends refuse it, and views show a placeholder for one stored before.
 */
export const LATEST_HISTORY_TIME_MS = 8_640_000_000_000_000;

export const HISTORY_START_OUT_OF_RANGE =
  "The execution's start time is outside the dates history can show, so it was not saved.";

/** Whether a start time can be written out as a date. */
export function isShownHistoryTime(ms: number): boolean {
  return Number.isFinite(ms) && Math.abs(ms) <= LATEST_HISTORY_TIME_MS;
}

type Invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;

export const HISTORY_ANSWER_INVALID = "The request history answered in a form this version cannot read.";

// The native store copies a member it does not find as null; such members read as absent.
const absent = <T extends z.ZodType>(schema: T) => schema.nullish().transform((value) => value ?? undefined);
const finite = lazySchema(() => z.number().finite());

const DYNAMIC_EXECUTION_SCHEMA = lazySchema(() =>
  z.object({
    variableName: z.string(),
    extraction: absent(
      z.object({
        status: z.string(),
        language: z.string(),
        expression: z.string(),
        error: absent(z.string()),
      }),
    ),
  }),
);

const HISTORY_SUMMARY_SCHEMA = lazySchema(() =>
  z.object({
    id: z.string(),
    documentId: z.string(),
    name: absent(z.string()).transform((value) => value ?? ""),
    kind: absent(z.string()).transform((value) => value ?? "http"),
    method: z.string(),
    url: z.string(),
    startedAt: finite,
    durationMs: absent(finite),
    status: z.number().int().nullish(),
    outcome: absent(z.string()).transform((value) => value ?? "response"),
    size: absent(finite),
    pinned: z.boolean(),
    dynamicExecution: absent(DYNAMIC_EXECUTION_SCHEMA),
  }),
);

const CURSOR_SCHEMA = lazySchema(() => z.object({ startedAt: finite, id: z.string() }).nullable());

export const HISTORY_PAGE_SCHEMA = lazySchema(() =>
  z.object({ items: z.array(HISTORY_SUMMARY_SCHEMA), cursor: CURSOR_SCHEMA }),
);

export const HISTORY_ENTRY_SCHEMA = lazySchema(() =>
  z
    .looseObject({
      ...HISTORY_SUMMARY_SCHEMA.shape,
      version: z.literal(1),
      editor: z.unknown(),
      response: z.unknown(),
      error: absent(z.string()).transform((value) => value ?? ""),
      files: absent(z.record(z.string(), z.unknown())).transform((value) => value ?? {}),
    })
    .nullable(),
);

const HISTORY_IDS_SCHEMA = lazySchema(() => z.array(z.string()));
const HISTORY_SETTINGS_SCHEMA = lazySchema(() => z.object({ retentionDays: z.number().int().positive() }));

/** The answer in the shape its schema gives, or the one sentence for an answer of another form. */
function answerOf<T extends z.ZodType>(schema: T, answer: unknown): z.output<T> {
  const parsed = schema.safeParse(answer);
  if (!parsed.success) throw new Error(HISTORY_ANSWER_INVALID);
  return parsed.data;
}

/** The attachment operation answers the attachment's bytes raw, as `read_local_attachment` does. */
const ATTACHMENT_NOT_BYTES = "History attachment was not answered as bytes";
const attachmentBytesSchema = lazySchema(() => z.instanceof(ArrayBuffer));

export function createDesktopHistoryPort(invoke: Invoke): HistoryPort {
  const call = <T>(id: string, operation: string, members: Record<string, unknown> = {}) =>
    invoke<T>("request_history", { id, action: { operation, ...members } });
  return {
    append: (workspace, entry) => call(workspace, "append", { entry }),
    list: async (workspace, query) => answerOf(HISTORY_PAGE_SCHEMA, await call(workspace, "list", { query })),
    read: async (workspace, id) => answerOf(HISTORY_ENTRY_SCHEMA, await call(workspace, "read", { id })),
    existing: async (workspace, ids) => answerOf(HISTORY_IDS_SCHEMA, await call(workspace, "existing", { ids })),
    remove: (workspace, filter) => call(workspace, "remove", { filter }),
    pin: (workspace, id, pinned) => call(workspace, "pin", { id, pinned }),
    settings: async (workspace, days) =>
      answerOf(
        HISTORY_SETTINGS_SCHEMA,
        await call(workspace, "settings", days === undefined ? {} : { retentionDays: days }),
      ),
    prune: (workspace) => call(workspace, "prune"),
    readAttachment: async (workspace, id) => {
      const answer = attachmentBytesSchema.safeParse(await call<unknown>(workspace, "attachment", { id }));
      if (!answer.success) throw new Error(ATTACHMENT_NOT_BYTES);
      return new Uint8Array(answer.data);
    },
  };
}

type Plain = Record<string, unknown>;

/**
 * A legacy execution record as a history entry, or null when it is not one. A record whose start
 * is no whole number of milliseconds within the dates history can show converts to nothing: the
 * history would refuse its append, and the migration, which runs at every start until it is
 * done, would then fail each time for one entry.
 */
export function legacyExecutionToHistoryEntry(id: string, value: unknown): HistoryEntry | null {
  if (!isObject(value) || typeof value.documentId !== "string") return null;
  const response = parseStoredResponse(value.response);
  if (!response) return null;
  const inline = isInlineResponse(response);
  const inner = (inline ? response : response.response) as Plain;
  const timeline = isObject(response.timeline) ? response.timeline : {};
  const started = timeline.startedAtMs;
  if (typeof started !== "number" || !Number.isSafeInteger(started) || !isShownHistoryTime(started)) return null;
  const request = isObject(timeline.request) ? timeline.request : {};
  const display = isObject(timeline.displayRequest) ? timeline.displayRequest : {};
  const content = response.content as Plain | undefined;
  return {
    version: 1,
    id,
    documentId: value.documentId,
    name: typeof value.name === "string" ? value.name : "",
    kind: typeof value.kind === "string" ? value.kind : "http",
    method: request.method as string,
    url: (display.url ?? request.url) as string,
    startedAt: started,
    durationMs: inner.durationMs as number,
    status: inner.status as number,
    outcome: "response",
    size: (inline ? response.size : content?.byteLength) as number,
    pinned: false,
    editor: value.editor ?? null,
    response,
    error: "",
    files: isObject(value.files) ? value.files : {},
  };
}

/** What the browser history store needs of the preview's storage. */
export interface HistoryStoragePort {
  read(key: string): Promise<unknown>;
  write(entries: Array<{ key: string; value?: unknown }>): Promise<void>;
  legacy(workspace: string): Promise<Array<{ table: string; id: string; value: unknown }>>;
  finishLegacy?(workspace: string): Promise<void>;
  deleteSecrets(prefix: string): Promise<void>;
}

/** The preview storage as the history store's port: "app" values sealed with their key. */
export function previewHistoryStorage(storage: PreviewStorage): HistoryStoragePort {
  const readLocal = async (workspace: string) => {
    const sealed = await storage.read("local", workspace);
    return sealed === undefined
      ? []
      : await storage.unseal<Array<{ table: string; id: string; value: unknown }>>(sealed, workspace);
  };
  return {
    async read(key) {
      const sealed = await storage.read("app", key);
      return sealed === undefined ? undefined : storage.unseal(sealed, key);
    },
    async write(entries) {
      const writes = [];
      for (const { key, value } of entries) {
        writes.push({
          store: "app" as const,
          key,
          ...(value === undefined ? {} : { value: await storage.seal(value, key) }),
        });
      }
      await storage.write(writes);
    },
    legacy: readLocal,
    async finishLegacy(workspace) {
      const records = await readLocal(workspace);
      if (!records.some((r) => r.table === "request_executions")) return;
      const kept = records.filter((r) => r.table !== "request_executions");
      await storage.write([{ store: "local", key: workspace, value: await storage.seal(kept, workspace) }]);
    },
    async deleteSecrets(prefix) {
      const keys = (await storage.keys("secrets")).filter((key) => key.startsWith(prefix));
      await storage.write(keys.map((key) => ({ store: "secrets" as const, key })));
    },
  };
}

const DAY_MS = 86_400_000;

function summaryOf(entry: HistoryEntry): HistorySummary {
  const { editor: _e, response: _r, error: _x, files: _f, version: _v, ...summary } = entry;
  return summary;
}

export class BrowserHistoryStore implements HistoryPort {
  constructor(
    private readonly storage: HistoryStoragePort,
    private readonly now: () => number = Date.now,
  ) {}

  private indexKey = (workspace: string) => `history/${workspace}/index`;
  private entryKey = (workspace: string, id: string) => `history/${workspace}/entry/${id}`;
  private settingsKey = (workspace: string) => `history/${workspace}/settings`;

  async index(workspace: string): Promise<HistorySummary[]> {
    const stored = await this.storage.read(this.indexKey(workspace));
    if (Array.isArray(stored)) return stored as HistorySummary[];
    const entries = (await this.storage.legacy(workspace))
      .filter((r) => r.table === "request_executions")
      .map((r) => legacyExecutionToHistoryEntry(r.id, r.value))
      .filter((e): e is HistoryEntry => e !== null);
    const index = entries.map(summaryOf);
    await this.storage.write([
      { key: this.indexKey(workspace), value: index },
      ...entries.map((e) => ({ key: this.entryKey(workspace, e.id), value: e })),
    ]);
    await this.storage.finishLegacy?.(workspace);
    return index;
  }

  async append(workspace: string, entry: HistoryEntry): Promise<void> {
    if (!isShownHistoryTime(entry.startedAt)) throw new Error(HISTORY_START_OUT_OF_RANGE);
    const index = await this.index(workspace);
    if (!index.some((s) => s.id === entry.id)) {
      const stored = { ...entry, pinned: false };
      await this.storage.write([
        { key: this.entryKey(workspace, entry.id), value: stored },
        { key: this.indexKey(workspace), value: [...index, summaryOf(stored)] },
      ]);
    }
    await this.prune(workspace);
  }

  async list(workspace: string, query: HistoryQuery): Promise<HistoryPage> {
    await this.prune(workspace);
    const search = (query.search ?? "").trim().toLocaleLowerCase();
    const limit = query.limit === undefined ? 50 : Math.max(1, Math.min(query.limit, 100));
    const cursor = query.cursor;
    const matched = (await this.index(workspace))
      .filter((s) => query.documentId === undefined || s.documentId === query.documentId)
      .filter((s) => {
        if (search === "") return true;
        const text = [s.name, s.method, s.url, s.status ?? s.outcome].join(" ").toLocaleLowerCase();
        return text.includes(search);
      })
      .filter(
        (s) => !cursor || s.startedAt < cursor.startedAt || (s.startedAt === cursor.startedAt && s.id < cursor.id),
      )
      .sort((a, b) => b.startedAt - a.startedAt || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0));
    const items = matched.slice(0, limit);
    const last = items[items.length - 1];
    return { items, cursor: matched.length > limit && last ? { startedAt: last.startedAt, id: last.id } : null };
  }

  async read(workspace: string, id: string): Promise<HistoryEntry | null> {
    await this.prune(workspace);
    const summary = (await this.index(workspace)).find((s) => s.id === id);
    if (!summary) return null;
    const entry = (await this.storage.read(this.entryKey(workspace, id))) as HistoryEntry | undefined;
    return entry ? { ...entry, pinned: summary.pinned } : null;
  }

  async existing(workspace: string, ids: string[]): Promise<string[]> {
    await this.prune(workspace);
    const wanted = new Set(ids);
    return [...new Set((await this.index(workspace)).map((s) => s.id).filter((id) => wanted.has(id)))];
  }

  async remove(workspace: string, filter: HistoryFilter): Promise<void> {
    const items = (await this.index(workspace)).filter(
      (s) =>
        (filter.id === undefined || s.id === filter.id) &&
        (filter.documentId === undefined || s.documentId === filter.documentId),
    );
    await this.removeItems(workspace, items);
  }

  private async removeItems(workspace: string, items: HistorySummary[]): Promise<void> {
    if (items.length === 0) return;
    const gone = new Set(items.map((s) => s.id));
    const index = await this.index(workspace);
    await this.storage.write([
      { key: this.indexKey(workspace), value: index.filter((s) => !gone.has(s.id)) },
      ...items.map((s) => ({ key: this.entryKey(workspace, s.id) })),
    ]);
    for (const item of items) await this.storage.deleteSecrets(`yorl/${workspace}/history/${item.id}/`);
  }

  async pin(workspace: string, id: string, pinned: boolean): Promise<void> {
    const index = await this.index(workspace);
    await this.storage.write([
      { key: this.indexKey(workspace), value: index.map((s) => (s.id === id ? { ...s, pinned } : s)) },
    ]);
  }

  async settings(workspace: string, days?: number): Promise<{ retentionDays: number }> {
    if (days !== undefined) {
      if (!Number.isInteger(days) || days < 1 || days > 36500) throw new Error("Invalid history retention");
      const settings = { retentionDays: days };
      await this.storage.write([{ key: this.settingsKey(workspace), value: settings }]);
      return settings;
    }
    const stored = (await this.storage.read(this.settingsKey(workspace))) as { retentionDays?: unknown } | undefined;
    return typeof stored?.retentionDays === "number" ? { retentionDays: stored.retentionDays } : { retentionDays: 30 };
  }

  async prune(workspace: string): Promise<void> {
    const { retentionDays } = await this.settings(workspace);
    const cutOff = this.now() - retentionDays * DAY_MS;
    const old = (await this.index(workspace)).filter((s) => !s.pinned && s.startedAt < cutOff);
    await this.removeItems(workspace, old);
  }

  async latestExecutions(
    workspace: string,
  ): Promise<Array<{ table: "request_executions"; id: string; value: HistoryEntry }>> {
    await this.prune(workspace);
    const seen = new Set<string>();
    const result = [];
    const newest = (await this.index(workspace))
      .filter((s) => typeof s.status === "number")
      .sort((a, b) => b.startedAt - a.startedAt);
    for (const summary of newest) {
      if (seen.has(summary.documentId)) continue;
      seen.add(summary.documentId);
      const entry = (await this.storage.read(this.entryKey(workspace, summary.id))) as HistoryEntry | undefined;
      if (entry) result.push({ table: "request_executions" as const, id: summary.id, value: entry });
    }
    return result;
  }

  async deleteWorkspace(workspace: string): Promise<void> {
    await this.remove(workspace, {});
    await this.storage.write([{ key: this.indexKey(workspace) }, { key: this.settingsKey(workspace) }]);
  }
}
