// The desktop host: every operation is one native persistence command. The file map of each
// workspace is cached from the commands' answers only, so that a commit, which answers just
// the paths it changed, can still hand back the complete map.
import { createDesktopHistoryPort, type HistoryPort } from "@/model/history";
import {
  CHANGE_EVENT_SCHEMA,
  COMMIT_ANSWER_SCHEMA,
  COMMIT_REFUSAL_SCHEMA,
  LOAD_SCHEMA,
  PROJECT_FILE_SCHEMA,
  CommitRefusedError,
  CommittingBackend,
  SNAPSHOT_SCHEMA,
  type BackendLoad,
  type CommitPart,
  type FileChange,
  type FileMap,
  type LocalRecord,
  type PersistenceBackend,
  type ProjectFile,
  type WorkspaceSnapshot,
} from "./backend";
import { sizeRefusal } from "./messages";

export const PROJECT_FILES_CHANGED = "project-files-changed";

type Invoke = <T = unknown>(command: string, args?: Record<string, unknown>) => Promise<T>;
type Listen = (event: string, handler: (payload: unknown) => void) => () => void;

export class DesktopPersistenceBackend extends CommittingBackend implements PersistenceBackend {
  private readonly files = new Map<string, FileMap>();

  constructor(
    private readonly invoke: Invoke,
    private readonly listen: Listen,
    // The history goes through the very command channel the backend is given, never around it.
    readonly history: HistoryPort | null = createDesktopHistoryPort(invoke),
  ) {
    super();
  }

  private remember(snapshot: WorkspaceSnapshot): WorkspaceSnapshot {
    this.files.set(snapshot.id, { ...snapshot.files });
    return snapshot;
  }

  async load(): Promise<BackendLoad> {
    const answer = LOAD_SCHEMA.parse(await this.invoke("load_persistence"));
    for (const snapshot of answer.workspaces) this.remember(snapshot);
    return { ...answer, legacy: answer.legacy ?? null };
  }

  async loadWorkspace(id: string): Promise<WorkspaceSnapshot> {
    return this.remember(SNAPSHOT_SCHEMA.parse(await this.invoke("load_project", { id })));
  }

  async readLocal(id: string): Promise<LocalRecord[]> {
    return (await this.loadWorkspace(id)).local;
  }

  async commit(id: string, files: FileChange[], local: LocalRecord[], part?: CommitPart): Promise<FileMap> {
    let answered: unknown;
    try {
      answered = await this.invoke("commit_project", part ? { id, files, local, ...part } : { id, files, local });
    } catch (error) {
      throw sizeRefusal(error);
    }
    // A part held for the save's last one changed nothing yet.
    if (part?.stage) return { ...(this.files.get(id) ?? {}) };
    const refused = COMMIT_REFUSAL_SCHEMA.safeParse(answered);
    const refusal = refused.success ? refused.data : undefined;
    const answer = refusal ? refusal.files : COMMIT_ANSWER_SCHEMA.parse(answered);
    const merged: FileMap = { ...(this.files.get(id) ?? {}) };
    for (const [path, file] of Object.entries(answer)) {
      if (file === null) delete merged[path];
      else merged[path] = file;
    }
    this.files.set(id, merged);
    if (refusal) throw new CommitRefusedError(refusal.error, { ...merged }, refusal.refused);
    return { ...merged };
  }

  async reloadResource(id: string, path: string): Promise<ProjectFile | null> {
    // A reload is a look at the disk, not a change the manager confirmed: the cache, which a
    // commit answers from, keeps what the commands wrote and loaded.
    return PROJECT_FILE_SCHEMA.nullable().parse(await this.invoke("reload_project_file", { id, path }));
  }

  async setActiveWorkspace(id: string): Promise<void> {
    await this.invoke("set_local_active_workspace", { id });
  }

  async writeGlobal(records: LocalRecord[]): Promise<void> {
    await this.invoke("write_global_state", { local: records });
  }

  async deleteWorkspace(id: string): Promise<void> {
    await this.invoke("delete_project", { id });
    this.files.delete(id);
  }

  async finishMigration(): Promise<void> {
    await this.invoke("finish_legacy_migration");
  }

  async readAttachment(workspaceId: string, attachmentId: string): Promise<Uint8Array> {
    return new Uint8Array(await this.invoke<ArrayBuffer>("read_local_attachment", { workspaceId, attachmentId }));
  }

  async attachDirectory(id: string, directory: string): Promise<WorkspaceSnapshot> {
    return this.remember(SNAPSHOT_SCHEMA.parse(await this.invoke("attach_project_directory", { id, directory })));
  }

  watchChanges(callback: (id: string, paths: string[]) => void): () => void {
    return this.listen(PROJECT_FILES_CHANGED, (payload) => {
      const parsed = CHANGE_EVENT_SCHEMA.safeParse(payload);
      if (!parsed.success) return;
      for (const change of parsed.data) callback(change.id, change.paths);
    });
  }
}
