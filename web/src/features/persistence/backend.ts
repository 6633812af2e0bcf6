// What the persistence manager needs of a storage host, and the checked shapes of what the
// native commands answer. Two hosts implement it: the desktop over the native commands and
// the browser preview over IndexedDB.
import { z } from "zod";
import { lazySchema } from "@/lib/lazy-schema";
import type { HistoryPort } from "@/model/history";
import type { LocalRecord } from "@/features/workspaces";

export type { LocalRecord };

export const PROJECT_FILE_SCHEMA = lazySchema(() => z.object({ content: z.string(), revision: z.string() }));
export type ProjectFile = z.infer<typeof PROJECT_FILE_SCHEMA>;

export const FILE_MAP_SCHEMA = lazySchema(() => z.record(z.string(), PROJECT_FILE_SCHEMA));
/** Project-relative path to the file's text and the revision the folder holds. */
export type FileMap = z.infer<typeof FILE_MAP_SCHEMA>;

const LOCAL_RECORD_SCHEMA = lazySchema(() => z.object({ table: z.string(), id: z.string(), value: z.unknown() }));

export const SNAPSHOT_SCHEMA = lazySchema(() =>
  z.object({
    id: z.string(),
    files: FILE_MAP_SCHEMA,
    local: z.array(LOCAL_RECORD_SCHEMA),
    warnings: z.array(z.string()).optional(),
    kept: z.array(z.object({ path: z.string(), content: z.string() })).optional(),
    directory: z.string().optional(),
    attached: z.boolean().optional(),
  }),
);

export interface WorkspaceSnapshot {
  id: string;
  files: FileMap;
  local: LocalRecord[];
  /** What the host passed over while it read the folder, each a sentence. */
  warnings?: string[];
  /**
   * Files a save finished after a restart could not write, since another program had changed
   * them: each with the text the save held for it, which is the document's unsaved edit now.
   */
  kept?: Array<{ path: string; content: string }>;
  /** The folder the files lie in, and whether the user attached it, where the host has folders. */
  directory?: string;
  attached?: boolean;
}

export const LOAD_SCHEMA = lazySchema(() =>
  z.object({
    activeWorkspaceId: z.string(),
    workspaces: z.array(SNAPSHOT_SCHEMA),
    global: z.array(LOCAL_RECORD_SCHEMA),
    legacy: z.unknown().optional(),
    unavailable: z
      .array(
        z.object({
          id: z.string(),
          error: z.string(),
          directory: z.string().optional(),
          attached: z.boolean().optional(),
          name: z.string().optional(),
        }),
      )
      .optional(),
  }),
);

export interface BackendLoad {
  activeWorkspaceId: string;
  workspaces: WorkspaceSnapshot[];
  /** The records of the reserved workspace "__global__". */
  global: LocalRecord[];
  /** The legacy workspace index still to migrate, or null. */
  legacy: unknown;
  /** Registered workspaces the host could not open, each with the sentence that says why. */
  unavailable?: { id: string; error: string; directory?: string; attached?: boolean; name?: string }[];
}

/** One file of a commit: null content deletes; a null expected revision means "must not exist". */
export interface FileChange {
  path: string;
  content: string | null;
  expectedRevision: string | null;
}

/** A commit's answer: each path it changed with the file it left there (null: deleted). */
export const COMMIT_ANSWER_SCHEMA = lazySchema(() => z.record(z.string(), PROJECT_FILE_SCHEMA.nullable()));
/**
 * The answer of a commit that left files as another program had just written them: those are
 * named in `refused`, with the sentence, beside the answer of what was written.
 */
export const COMMIT_REFUSAL_SCHEMA = lazySchema(() =>
  z.object({ files: COMMIT_ANSWER_SCHEMA, refused: z.array(z.string()), error: z.string() }).strict(),
);

/**
 * One call of a save cut into several: every call of the save names it with one token; the
 * parts before the last are only held by the host (`stage`), and the last applies them all with
 * its own changes as one unit, so that a save interrupted between calls leaves nothing of it.
 */
export interface CommitPart {
  save: string;
  stage: boolean;
}

/**
 * A commit that wrote everything but the files another program changed at that moment: those
 * stay as it wrote them. `files` is the complete file map after the commit, those paths holding
 * what the commit expected to replace, so that the change on disk is taken in as an outside one.
 */
export class CommitRefusedError extends Error {
  override readonly name = "CommitRefusedError";
  constructor(
    message: string,
    readonly files: FileMap,
    readonly refused: string[],
  ) {
    super(message);
  }
}

export const CHANGE_EVENT_SCHEMA = lazySchema(() => z.array(z.object({ id: z.string(), paths: z.array(z.string()) })));

export const RESOURCE_MISSING = "Resource does not exist";

export interface PersistenceBackend {
  readonly history: HistoryPort | null;
  /**
   * `load`, `loadWorkspace` and `readLocal` answer a workspace's records with the history's
   * retention applied first: an execution they hand out is one the history keeps.
   */
  load(): Promise<BackendLoad>;
  loadWorkspace(id: string): Promise<WorkspaceSnapshot>;
  readLocal(id: string): Promise<LocalRecord[]>;
  /**
   * Applies the changes and answers the complete file map after them; a part to `stage` is only
   * held, and answers the map as it stands. Throws a `CommitRefusedError` when files were left
   * as another program wrote them.
   */
  commit(id: string, files: FileChange[], local: LocalRecord[], part?: CommitPart): Promise<FileMap>;
  writeLocal(id: string, records: LocalRecord[]): Promise<void>;
  saveResource(id: string, change: FileChange): Promise<FileMap>;
  deleteResource(id: string, path: string, revision: string): Promise<FileMap>;
  moveResource(id: string, from: string, to: string, revision: string): Promise<FileMap>;
  reloadResource(id: string, path: string): Promise<ProjectFile | null>;
  setActiveWorkspace(id: string): Promise<void>;
  writeGlobal(records: LocalRecord[]): Promise<void>;
  deleteWorkspace(id: string): Promise<void>;
  finishMigration(): Promise<void>;
  /** Returns the function that stops listening. */
  watchChanges(callback: (id: string, paths: string[]) => void): () => void;
  readAttachment?(workspaceId: string, attachmentId: string): Promise<Uint8Array>;
  attachDirectory?(id: string, directory: string): Promise<WorkspaceSnapshot>;
}

/**
 * The resource operations both hosts build from their one commit: a write of local records, a
 * save, a delete and a move are each a single commit of changes.
 */
export abstract class CommittingBackend {
  abstract commit(id: string, changes: FileChange[], records: LocalRecord[], part?: CommitPart): Promise<FileMap>;
  abstract reloadResource(id: string, path: string): Promise<ProjectFile | null>;

  async writeLocal(id: string, records: LocalRecord[]): Promise<void> {
    await this.commit(id, [], records);
  }

  saveResource(id: string, change: FileChange): Promise<FileMap> {
    return this.commit(id, [change], []);
  }

  deleteResource(id: string, path: string, revision: string): Promise<FileMap> {
    return this.commit(id, [{ path, content: null, expectedRevision: revision }], []);
  }

  async moveResource(id: string, from: string, to: string, revision: string): Promise<FileMap> {
    const file = await this.reloadResource(id, from);
    if (file === null) throw new Error(RESOURCE_MISSING);
    return this.commit(
      id,
      [
        { path: from, content: null, expectedRevision: revision },
        { path: to, content: file.content, expectedRevision: null },
      ],
      [],
    );
  }
}
