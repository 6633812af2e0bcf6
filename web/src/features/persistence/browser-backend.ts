// The browser preview's host: project files in clear and local records sealed, all in the
// preview's IndexedDB database, with the legacy index of older previews in localStorage.
import { BrowserHistoryStore, previewHistoryStorage } from "@/model/history";
import { GLOBAL_WORKSPACE_ID } from "@/features/workspaces";
import { sha256Hex } from "@/lib/digest";
import { PreviewStorage, type PreviewWrite } from "@/lib/preview-storage";
import {
  CommittingBackend,
  type BackendLoad,
  type CommitPart,
  type FileChange,
  type FileMap,
  type LocalRecord,
  type PersistenceBackend,
  type ProjectFile,
  type WorkspaceSnapshot,
} from "./backend";
import { parseJson } from "@/lib/json";

export const LEGACY_INDEX_KEY = "yorl.workspaces.v1";
export const LEGACY_INDEX_DAMAGED = "Unsupported or damaged workspace index. The original data has not been changed.";
export const PROJECT_CHANGED = "Project changed externally. Reload before saving.";
export const SAVE_LOST =
  "The earlier parts of this save are no longer held (another save began, or Yorl restarted). Save again.";
/** The associated data of the sealed legacy archive. */
const LEGACY_ARCHIVE_LABEL = "legacy";

const recordKey = (record: Pick<LocalRecord, "table" | "id">) => `${record.table}\u0000${record.id}`;

export class BrowserPersistenceBackend extends CommittingBackend implements PersistenceBackend {
  readonly history: BrowserHistoryStore;

  constructor(
    private readonly storage: PreviewStorage = new PreviewStorage(),
    private readonly legacyStorage: Pick<Storage, "getItem" | "removeItem"> | null = globalThis.localStorage ?? null,
    history?: BrowserHistoryStore,
  ) {
    super();
    this.history = history ?? new BrowserHistoryStore(previewHistoryStorage(storage));
  }

  private async workspaceIds(): Promise<string[]> {
    const ids = await this.storage.read<unknown>("app", "workspaces");
    return Array.isArray(ids) ? ids.filter((id): id is string => typeof id === "string") : [];
  }

  private async files(id: string): Promise<FileMap> {
    return (await this.storage.read<FileMap>("projects", id)) ?? {};
  }

  /** The stored records as they are, executions included. */
  private async rawRecords(id: string): Promise<LocalRecord[]> {
    const sealed = await this.storage.read("local", id);
    return sealed === undefined ? [] : this.storage.unseal<LocalRecord[]>(sealed, id);
  }

  async load(): Promise<BackendLoad> {
    const ids = await this.workspaceIds();
    let legacy: unknown = null;
    const text = this.legacyStorage?.getItem(LEGACY_INDEX_KEY) ?? null;
    if (text !== null && (await this.storage.read("app", "migrated")) !== true) {
      const parsed = parseJson(text);
      if (!parsed) throw new Error(LEGACY_INDEX_DAMAGED);
      legacy = parsed.value;
    }
    const workspaces = [];
    for (const id of ids) workspaces.push(await this.loadWorkspace(id));
    const active = await this.storage.read<unknown>("app", "active");
    return {
      activeWorkspaceId: typeof active === "string" ? active : "",
      workspaces,
      global: await this.readLocal(GLOBAL_WORKSPACE_ID),
      legacy,
    };
  }

  async loadWorkspace(id: string): Promise<WorkspaceSnapshot> {
    return { id, files: await this.files(id), local: await this.readLocal(id) };
  }

  /** A workspace's records with its executions taken from the history: the latest one of each document. */
  async readLocal(id: string): Promise<LocalRecord[]> {
    const records = await this.rawRecords(id);
    if (id === GLOBAL_WORKSPACE_ID) return records;
    return [...records.filter((r) => r.table !== "request_executions"), ...(await this.history.latestExecutions(id))];
  }

  /** The earlier parts of a save cut into several calls, by workspace: applied with its last. */
  private readonly staged = new Map<string, { save: string; changes: FileChange[]; records: LocalRecord[] }>();

  async commit(id: string, changes: FileChange[], records: LocalRecord[], part?: CommitPart): Promise<FileMap> {
    let held = this.staged.get(id);
    if (held && held.save !== part?.save) {
      this.staged.delete(id);
      held = undefined;
    }
    if (part?.stage) {
      if (!held) this.staged.set(id, (held = { save: part.save, changes: [], records: [] }));
      held.changes.push(...changes);
      held.records.push(...records);
      return this.files(id);
    }
    if (part) {
      if (!held) throw new Error(SAVE_LOST);
      this.staged.delete(id);
      changes = [...held.changes, ...changes];
      records = [...held.records, ...records];
    }
    const current = await this.files(id);
    const raw = await this.rawRecords(id);
    for (const change of changes) {
      if ((current[change.path]?.revision ?? null) !== change.expectedRevision) throw new Error(PROJECT_CHANGED);
    }
    const next: FileMap = { ...current };
    for (const change of changes) {
      if (change.content === null) delete next[change.path];
      else next[change.path] = { content: change.content, revision: await sha256Hex(change.content) };
    }
    const merged = new Map(raw.map((r) => [recordKey(r), r]));
    for (const record of records) {
      if (record.value === null) merged.delete(recordKey(record));
      else merged.set(recordKey(record), record);
    }
    const writes: PreviewWrite[] = [
      { store: "local", key: id, value: await this.storage.seal([...merged.values()], id) },
    ];
    // The reserved id of the global records is no workspace: it gets no project and stays
    // out of the workspace list, or the next load would read it as a project without manifest.
    if (id !== GLOBAL_WORKSPACE_ID) {
      const ids = await this.workspaceIds();
      writes.push(
        { store: "projects", key: id, value: next },
        { store: "app", key: "workspaces", value: ids.includes(id) ? ids : [...ids, id] },
      );
    }
    await this.storage.write(writes);
    return { ...next };
  }

  async reloadResource(id: string, path: string): Promise<ProjectFile | null> {
    return (await this.files(id))[path] ?? null;
  }

  async setActiveWorkspace(id: string): Promise<void> {
    await this.storage.write([{ store: "app", key: "active", value: id }]);
  }

  async writeGlobal(records: LocalRecord[]): Promise<void> {
    await this.writeLocal(GLOBAL_WORKSPACE_ID, records);
  }

  async deleteWorkspace(id: string): Promise<void> {
    await this.history.deleteWorkspace(id);
    const prefix = `yorl/${id}/`;
    const secrets = (await this.storage.keys("secrets")).filter((key) => key.startsWith(prefix));
    const ids = await this.workspaceIds();
    await this.storage.write([
      { store: "projects", key: id },
      { store: "local", key: id },
      { store: "app", key: "workspaces", value: ids.filter((known) => known !== id) },
      ...secrets.map((key) => ({ store: "secrets" as const, key })),
    ]);
  }

  async finishMigration(): Promise<void> {
    const text = this.legacyStorage?.getItem(LEGACY_INDEX_KEY) ?? null;
    const writes: PreviewWrite[] = [{ store: "app", key: "migrated", value: true }];
    if (text !== null)
      writes.push({ store: "app", key: "legacy-archive", value: await this.storage.seal(text, LEGACY_ARCHIVE_LABEL) });
    await this.storage.write(writes);
    this.legacyStorage?.removeItem(LEGACY_INDEX_KEY);
  }

  watchChanges(): () => void {
    return () => {};
  }
}
