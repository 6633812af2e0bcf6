// The interface's one road to stored workspaces: loads them at start, saves every change as the
// files and local records that differ from what the backend last confirmed (each file with the
// revision it expects to replace), deletes workspaces, and folds in edits other programs make to
// project folders. Every step that touches the backend runs on one promise queue.
import { legacyExecutionToHistoryEntry, type HistoryPort } from "@/model/history";
import { SecureValueCache } from "@/features/secure-store";
import type { SecureStore } from "@/services";
import {
  assembleWorkspace,
  decodeFiles,
  GLOBAL_WORKSPACE_ID,
  ProjectFileError,
  readAuthRuntime,
  splitWorkspace,
  type AttachmentLoader,
  type LocalRecord,
  type SetAside,
} from "@/features/workspaces";
import {
  createWorkspace,
  type LoadWarning,
  type SetAsideRecord,
  type UnavailableWorkspace,
  type Variable,
  type Workspace,
  type WorkspaceStore,
} from "@/model/workspace";
import { normalizeWorkspace } from "@/features/workspaces";
import {
  MANIFEST_MISSING,
  readProject as readProjectFiles,
  type ProjectFiles,
  type ProjectLayout,
  type ReadProjectResult,
} from "@/features/workspaces";
import type { Project } from "@/model/schema";
import { validateProject } from "@/features/workspaces";
import { loadYaml, MANIFEST_FILE_NAME, readInParallel } from "@/features/workspaces";
import { sha256Hex } from "@/lib/digest";
import { isObject } from "@/lib/guards";
import { CommitRefusedError, type FileMap, type PersistenceBackend, type WorkspaceSnapshot } from "./backend";
import { batchCommit, type CommitBatch } from "./commit-batches";
import { lettingGo, withKeptEdits } from "./kept-edits";
import { withoutImplicit } from "./implicit-records";
import { LEGACY_SOURCE, layoutOf, NO_REWRITES, planCommit, recordKey, type AsRead } from "./commit-plan";
import { rebaseSave, type Rebase } from "./merge";
import { changedFilesNamed, commitFailure, PERSISTENCE_MESSAGES, recordsTooLarge } from "./messages";
import {
  computeReconcile,
  DocumentConflictError,
  RECONCILE_ATTEMPTS,
  settledSnapshot,
  type Reconciled,
} from "./reconcile";
import { GlobalRecords } from "./global-records";
import { setAsideInto } from "./set-aside-records";
import { heldFiles, toldOnce, UnreadableFiles } from "./unreadable-files";
import { foldersOf, unavailableOf } from "./unavailable";

/** Why a workspace opened again still stays closed, with its entry as a load would list it now. */
export class WorkspaceUnavailableError extends Error {
  override readonly name = "WorkspaceUnavailableError";
  constructor(
    readonly workspace: UnavailableWorkspace,
    options?: ErrorOptions,
  ) {
    super(workspace.message, options);
  }
}

/** Runs a step after every earlier step has settled; an earlier failure does not stop it. */
export type Enqueue = <T>(step: () => Promise<T> | T) => Promise<T>;

/** What the manager itself asks of the request history queue it exposes as `history`. */
export interface ManagedHistory {
  /** True while executions of the workspace are on their way whose attachments must be kept. */
  hasPendingExecutions(workspace: string): boolean;
}

/** Builds the request history queue over the backend's port; its steps run on the manager's queue. */
export type HistoryFactory<H extends ManagedHistory> = (
  port: HistoryPort,
  secure: SecureValueCache,
  enqueue: Enqueue,
) => H;

export interface PersistenceManagerOptions<H extends ManagedHistory> {
  history?: HistoryFactory<H>;
}

/** Until the history queue is given, the manager exposes the port itself, holding no leases. */
export interface PortHistory extends ManagedHistory {
  readonly port: HistoryPort;
}

const portHistory = (port: HistoryPort): PortHistory => ({ port, hasPendingExecutions: () => false });

const EMPTY_AUTH_RUNTIME = { version: 1, entries: [] };

/** The name of the empty workspace shown while every stored one stays closed. */
export const STAND_IN_NAME = "New workspace";

/** What a workspace's entry takes from a reading of its files (invariants 3 and 4). */
const filesRead = (read: ReadProjectResult) => ({
  layout: read.layout,
  rewrites: read.rewritten.length > 0 ? new Set(read.rewritten) : NO_REWRITES,
  generated: undefined,
});
const textsOf = (files: FileMap): Record<string, string> =>
  Object.fromEntries(Object.entries(files).map(([path, file]) => [path, file.content]));

/**
 * What the manager holds of one workspace it has read from its host or written to it.
 *
 * Invariants (the code cites them by number):
 *   1. An entry exists exactly while the manager holds a snapshot of the workspace that the
 *      backend confirmed: one read at load, at a reload or when a directory is attached, or one
 *      a commit answered. Nothing the manager read or wrote of a workspace is kept outside its
 *      entry, so forgetting a workspace is dropping its entry, and nothing of it outlives the
 *      snapshot it belongs to. Only the ids of deleted workspaces are kept apart, as they must
 *      outlive their entries.
 *   2. `snapshot` advances only by what the backend confirmed: a file to the revision a commit of
 *      ours answered for it, or to the one a reconciliation took in. A revision learned otherwise
 *      (an outside edit that was read but not taken in) is never recorded, so the next save that
 *      would write over it still expects the old one and is refused.
 *   3. `project`, `layout` and `rewrites` describe `snapshot`'s files as they were last read or
 *      written: the project they hold (the base a reconciliation merges with), where each of its
 *      resources and sidecars lives, and the files read in an older form that the next save
 *      writes anew even where their written form did not change. They change with those files.
 *   4. `generated`, when present, is what the last project writes to (path to text), before the
 *      user's own texts are kept: a save compares the new project's written form with it to keep
 *      the exact text of a file whose written form did not change. Reading the files again drops
 *      it; a save that finds none works it out from `project`.
 *   5. `persisted` is the workspace value last saved, with whether its attachments were leased
 *      then. The model is only ever replaced, never changed in place, so saving that very value
 *      with the same leases writes nothing and is skipped. Whatever changes what a save must
 *      write while the model stays the same (a reconciliation taken in, a record reset) drops it.
 *   6. `rebase` is present only while a reconciliation merged something that no save has yet
 *      shown the workbench holds: a save built before it is rebased onto it, so that the old
 *      text is not written back over what came from disk.
 *   7. `setAside` holds the stored records the workspace could not read when it was last read,
 *      by record key. Saves neither write nor delete them: they stay as they were stored until
 *      the user resets them, which takes them out of here. `setAsideBaselines` holds what the
 *      model wrote for each such key at its first save since: once a save holds something
 *      else there (new data the user entered), the stored record moves to a key of its own,
 *      which `moved` maps its old key to, and the data is saved in its place.
 *   8. `assembled` is the workspace assembled from `snapshot` when it was read, until a save
 *      succeeds: a save of that very value writes nothing the user changed, so its written form
 *      is the model's own form of the files as read (invariant 4's `generated`, when none is
 *      held), as far as `asRead` says: a reconciliation's merge may hold local edits that are
 *      still to write.
 *   9. `implicit` holds, for each record the store does not hold and the load built the
 *      workspace without, a digest of what the load built: it is written once it holds
 *      something else (implicit-records.ts). Like invariant 7's maps, it outlives a
 *      reconciliation.
 */
interface WorkspaceEntry {
  assembled?: Workspace;
  /** What of `assembled` maps to the files as read: all of it, unless a merge took in local edits. */
  asRead?: AsRead;
  snapshot: WorkspaceSnapshot;
  project: Project;
  layout: ProjectLayout;
  rewrites: ReadonlySet<string>;
  generated?: ProjectFiles;
  persisted?: { workspace: Workspace; leased: boolean };
  rebase?: Rebase;
  setAside: Map<string, SetAsideRecord>;
  setAsideBaselines?: Map<string, string>;
  moved?: Map<string, string>;
  implicit?: Map<string, number>;
  /** Kept texts the load showed as unsaved edits, which the next commit lets go (kept-edits.ts). */
  keptTaken?: ReadonlySet<string>;
}

export class PersistenceManager<H extends ManagedHistory = PortHistory> {
  readonly secure: SecureValueCache;
  readonly history: H | null;

  private readonly entries = new Map<string, WorkspaceEntry>();
  /**
   * The stored records beside the workspaces (the global variables); those that could not be
   * read are kept as stored, like a workspace's own (invariant 7), until they are reset.
   */
  private readonly global: GlobalRecords;
  private globalVariables: Variable[] = [];
  private activeId = "";
  private readonly deleted = new Set<string>();
  private readonly unreadable = new UnreadableFiles();
  /** Whether the reconciliation under way read the whole project again. */
  private readWhole = false;
  /** The empty workspace shown in place of ones that could not be opened, until the user changes it. */
  private standIn: Workspace | undefined;
  private queue: Promise<unknown> = Promise.resolve();

  constructor(
    readonly backend: PersistenceBackend,
    secureStore: SecureStore,
    options: PersistenceManagerOptions<H> = {},
  ) {
    this.secure = new SecureValueCache(secureStore);
    this.global = new GlobalRecords(backend, this.secure);
    const port = backend.history;
    const factory = options.history ?? (portHistory as unknown as HistoryFactory<H>);
    this.history = port ? factory(port, this.secure, this.enqueue) : null;
  }

  readonly enqueue: Enqueue = <T>(step: () => Promise<T> | T): Promise<T> => {
    const run = this.queue.then(step, step);
    this.queue = run.then(
      () => undefined,
      () => undefined,
    );
    return run;
  };

  /** Reads a workspace's stored attachments, when the backend can. */
  attachmentLoader(id: string): AttachmentLoader | undefined {
    const backend = this.backend;
    if (!backend.readAttachment) return undefined;
    return (_workspace, attachmentId) => backend.readAttachment!(id, attachmentId);
  }

  /** Reads a snapshot's files as a project. */
  readProject(snapshot: WorkspaceSnapshot): ReadProjectResult {
    return readProjectFiles(snapshot.id, textsOf(snapshot.files));
  }

  /**
   * The files read once the YAML library is loaded: how every step that reads a host's files
   * does it. A large project's files are read on several cores first.
   */
  private async readLoaded(snapshot: WorkspaceSnapshot): Promise<ReadProjectResult> {
    await loadYaml();
    const texts = textsOf(snapshot.files);
    const resources = Object.entries(texts).flatMap(([path, text]) =>
      path !== MANIFEST_FILE_NAME && path.endsWith(".yaml") ? [text] : [],
    );
    const read = await readInParallel(resources);
    return readProjectFiles(snapshot.id, texts, read);
  }

  /** The files of an open workspace, read after another program changed some of them. */
  private readChanged(snapshot: WorkspaceSnapshot): Promise<ReadProjectResult> {
    this.readWhole = true;
    const held = heldFiles(this.entries.get(snapshot.id));
    return this.unreadable.read(snapshot, held, (files) => this.readLoaded({ ...snapshot, files }));
  }

  /** Invariant 1: nothing of the workspace stays behind its entry. */
  private forget(id: string): void {
    this.entries.delete(id);
  }

  private async assemble(
    project: Project,
    snapshot: WorkspaceSnapshot,
    local = snapshot.local,
    {
      setAside,
      read,
      layout = read?.layout,
      asRead = true,
    }: { setAside?: SetAside; read?: ReadProjectResult; layout?: ProjectLayout; asRead?: boolean } = {},
  ): Promise<Workspace> {
    const files = textsOf(snapshot.files);
    // The text each resource was read from, where nothing of it was read in an older form.
    const rewritten = new Set(read?.rewritten);
    const readText = (resourceId: string) => {
      const path = read?.layout.paths[resourceId];
      return path === undefined || rewritten.has(path) ? undefined : files[path];
    };
    return assembleWorkspace(project, local, this.secure, files, this.attachmentLoader(snapshot.id), setAside, {
      readText,
      pathOf: (resourceId) => layout?.paths[resourceId],
      asRead,
    });
  }

  /** Assembles a workspace read from its host, with the records it could not read, by record key. */
  private async assembleStored(read: ReadProjectResult, snapshot: WorkspaceSnapshot, local = snapshot.local) {
    const found: Array<{ record: LocalRecord; message: string }> = [];
    const tell: SetAside = (record, message) => found.push({ record, message });
    const workspace = await this.assemble(read.project, snapshot, local, { setAside: tell, read });
    const setAside = new Map<string, SetAsideRecord>();
    for (const { record, message } of found) setAsideInto(setAside, snapshot.id, record, workspace, message);
    return { workspace, setAside };
  }

  /** The records of a workspace, or of "__global__", set aside since they were last read. */
  private setAsideOf(id: string): Map<string, SetAsideRecord> | undefined {
    return id === GLOBAL_WORKSPACE_ID ? this.global.setAside : this.entries.get(id)?.setAside;
  }

  /** The records of a workspace (or of "__global__") set aside since it was last read. */
  setAsideRecords(id: string): SetAsideRecord[] {
    return [...(this.setAsideOf(id)?.values() ?? [])];
  }

  /**
   * Removes a record set aside at load from the store, so that the next save writes what the
   * model holds in its place. Nothing happens for a record that is not set aside.
   */
  resetRecord(id: string, table: string, recordId: string): Promise<void> {
    return this.enqueue(async () => {
      // A record moved aside since the load is reset where it is kept now; the data saved in
      // its old place stays.
      const asked = recordKey({ table, id: recordId });
      if (id === GLOBAL_WORKSPACE_ID) return this.global.reset(asked, table);
      const entry = this.entries.get(id);
      const key = entry?.moved?.get(asked) ?? asked;
      const held = entry?.setAside.get(key);
      if (!held) return;
      const removal: LocalRecord = { table, id: held.id, value: null };
      await this.backend.commit(id, [], [removal]);
      const current = this.entries.get(id);
      if (!current) return;
      current.snapshot = { ...current.snapshot, local: current.snapshot.local.filter((r) => recordKey(r) !== key) };
      // Invariant 5: the model did not change, but what the next save must write did.
      current.persisted = undefined;
      current.setAside.delete(key);
      current.moved?.delete(asked);
    });
  }

  /**
   * Loads every workspace, saves the model once and finishes the legacy migration, resolving
   * after both. `onModel` receives the model as soon as it is read, before that save: a window
   * can show it meanwhile. A failure of that save does not fail the load. When it
   * answers a promise, the save (queued at once, before anything asked later) starts once that
   * settles: the window's first frame need not wait for the work of writing what it shows.
   */
  async load(onModel?: (store: WorkspaceStore) => PromiseLike<unknown> | void): Promise<WorkspaceStore> {
    this.secure.clear();
    const loaded = await this.backend.load();
    const workspaces: Workspace[] = [];
    // One workspace that cannot be opened (no manifest, a damaged file, a draft that conflicts
    // with its file, a folder the host cannot read) is set aside with its reason; the others load.
    const unavailable = (loaded.unavailable ?? []).map((entry) =>
      unavailableOf(entry.id, entry.error, undefined, entry),
    );
    for (const received of loaded.workspaces) {
      try {
        const workspace = await this.open(received);
        if (workspace) workspaces.push(workspace);
      } catch (error) {
        this.forget(received.id);
        unavailable.push(unavailableOf(received.id, error, received));
      }
    }
    const blocked = new Set(unavailable.map((entry) => entry.id));

    let legacyActive: string | undefined;
    let legacyWorkspaces = 0;
    const legacy = loaded.legacy;
    const indexed = legacy !== null && legacy !== undefined;
    if (indexed) {
      if (!isObject(legacy) || !Array.isArray(legacy.workspaces)) throw new Error(PERSISTENCE_MESSAGES.legacyDamaged);
      legacyWorkspaces = legacy.workspaces.length;
      if (typeof legacy.activeWorkspaceId === "string") legacyActive = legacy.activeWorkspaceId;
      for (const value of legacy.workspaces) {
        const hash = await sha256Hex(JSON.stringify(value));
        const legacyId = isObject(value) && typeof value.id === "string" ? value.id : "";
        const workspace = normalizeWorkspace(decodeFiles(value, new Map(), legacyId));
        // Migrated before and unreadable now: the stored project stays as it is, never replaced.
        if (blocked.has(workspace.id)) continue;
        if (!workspaces.some((w) => w.id === workspace.id)) {
          await this.persist(workspace, hash);
          workspaces.push(workspace);
          continue;
        }
        const source = this.entries
          .get(workspace.id)
          ?.snapshot.local.find((r) => recordKey(r) === recordKey(LEGACY_SOURCE));
        if (source?.value !== hash) throw new Error(PERSISTENCE_MESSAGES.legacyChanged);
      }
    }

    // The fresh workspace never takes the id of one that is only set aside. Beside workspaces that
    // could not be opened it is a stand-in: named as one, and written only once the user puts
    // something in it, so that it neither passes for the user's own nor makes a folder unasked.
    let standIn: Workspace | undefined;
    if (workspaces.length === 0) {
      const fresh = createWorkspace(
        unavailable.length > 0 ? STAND_IN_NAME : "Personal",
        blocked.has("personal") ? undefined : "personal",
      );
      if (unavailable.length > 0) standIn = this.standIn = fresh;
      workspaces.push(fresh);
    }
    const exists = (id: string | undefined) => id !== undefined && workspaces.some((w) => w.id === id);
    const activeWorkspaceId = exists(loaded.activeWorkspaceId)
      ? loaded.activeWorkspaceId
      : exists(legacyActive)
        ? legacyActive!
        : workspaces[0]!.id;
    // A stored active workspace that is only set aside keeps its place: the fallback shown now
    // is not written back unless the user switches.
    this.activeId = blocked.has(loaded.activeWorkspaceId) ? activeWorkspaceId : loaded.activeWorkspaceId;

    const globalVariables = await this.global.load(loaded.global);
    this.globalVariables = globalVariables;

    const setAsideRecords = [GLOBAL_WORKSPACE_ID, ...workspaces.map((w) => w.id)].flatMap((id) =>
      this.setAsideRecords(id),
    );
    const loadWarnings: LoadWarning[] = loaded.workspaces.flatMap((snapshot) =>
      this.entries.has(snapshot.id)
        ? (snapshot.warnings ?? []).map((message) => ({ workspaceId: snapshot.id, message }))
        : [],
    );
    const store: WorkspaceStore = {
      activeWorkspaceId,
      workspaces,
      globalVariables,
      ...(unavailable.length > 0 ? { unavailableWorkspaces: unavailable } : {}),
      ...(standIn ? { standInWorkspaceId: standIn.id } : {}),
      ...foldersOf(loaded.workspaces),
      ...(setAsideRecords.length > 0 ? { setAsideRecords } : {}),
      ...(loadWarnings.length > 0 ? { loadWarnings } : {}),
    };
    // A failed save never fails the load: the model was read, and the workbench's next save
    // (its autosave of the loaded model among them) tries the same differences again and tells
    // the sentence. Only a legacy index that holds workspaces waits for it to be retired.
    const saved = this.save(store, onModel?.(store) ?? undefined).then(
      () => true,
      () => false,
    );
    if (!indexed) {
      // The host answers no index once the migration has finished: there is nothing to retire,
      // and every later start spares the round trip.
      await saved;
    } else if (legacyWorkspaces > 0) {
      // The save writes the legacy index's active workspace: the index is retired only after it,
      // and stays for the next start when the save failed.
      if (await saved) await this.backend.finishMigration();
    } else {
      // Nothing of an empty or retired index waits for the save: both are sent at once.
      const [, finish] = await Promise.allSettled([saved, this.backend.finishMigration()]);
      if (finish.status === "rejected") throw finish.reason;
    }
    // The host applies the history's retention before it answers a workspace's records, so the
    // latest response of each request already comes from history that is kept. This pass is
    // housekeeping after the load, on the queue with every other history step: the host runs it
    // under the lock that the load's own commands take, so queued beside them it held them (and
    // the first frame) back; and a history that cannot prune now must not keep a workspace from
    // loading.
    const port = this.backend.history;
    if (port) {
      for (const received of loaded.workspaces) void this.enqueue(() => port.prune(received.id)).catch(() => undefined);
    }
    return store;
  }

  /**
   * Reads one host snapshot into a workspace and remembers what it was read from; an empty one
   * (nothing stored yet) answers null. Throws the sentence that keeps it from opening.
   */
  private async open(snapshot: WorkspaceSnapshot): Promise<Workspace | null> {
    if (Object.keys(snapshot.files).length === 0 && snapshot.local.length === 0) return null;
    const read = await this.readLoaded(snapshot);
    const local = snapshot.local.map((record) => {
      if (record.table !== "workspace_local_state" || record.id !== "auth-runtime") return record;
      try {
        readAuthRuntime(record.value, snapshot.id);
        return record;
      } catch {
        return { ...record, value: EMPTY_AUTH_RUNTIME };
      }
    });
    const stored = await this.assembleStored(read, snapshot, local);
    const { workspace, taken } = await withKeptEdits(stored.workspace, snapshot, async (saving) => {
      const read = await this.readLoaded(saving);
      const records = local.filter((r) => r.table !== "drafts");
      return { layout: read.layout, workspace: await this.assemble(read.project, saving, records, { read }) };
    });
    // Opened again by a second load, the workspace keeps what its last save and reconciliation
    // left (invariants 5 and 6): a save still on its way was built against them.
    const { persisted, rebase } = this.entries.get(snapshot.id) ?? {};
    this.entries.set(snapshot.id, {
      assembled: workspace,
      snapshot,
      project: read.project,
      ...filesRead(read),
      persisted,
      rebase,
      setAside: stored.setAside,
      ...(taken.size > 0 ? { keptTaken: taken } : {}),
    });
    return workspace;
  }

  /**
   * Opens again a workspace that could not be opened at load, once its files were mended.
   * Rejects with the sentence that still keeps it closed, as a `WorkspaceUnavailableError` that
   * lists it anew: the file at fault now may be another one, or none.
   */
  reloadWorkspace(id: string): Promise<Workspace> {
    return this.enqueue(async () => {
      if (this.deleted.has(id)) throw new Error(PERSISTENCE_MESSAGES.workspaceDeleted);
      let snapshot: WorkspaceSnapshot | undefined;
      try {
        snapshot = await this.backend.loadWorkspace(id);
        const workspace = await this.open(snapshot);
        if (!workspace) throw new Error(MANIFEST_MISSING);
        return workspace;
      } catch (error) {
        this.forget(id);
        throw new WorkspaceUnavailableError(unavailableOf(id, error, snapshot), { cause: error });
      }
    });
  }

  /** Saves the whole model; with `after`, its turn on the queue starts once that has settled. */
  save(store: WorkspaceStore, after?: PromiseLike<unknown>): Promise<void> {
    return this.enqueue(async () => {
      if (after) await Promise.resolve(after).catch(() => undefined);
      for (const workspace of store.workspaces) await this.persist(workspace);
      this.globalVariables = store.globalVariables;
      await this.global.save(store.globalVariables);
      if (store.activeWorkspaceId !== this.activeId && !this.deleted.has(store.activeWorkspaceId)) {
        await this.backend.setActiveWorkspace(store.activeWorkspaceId);
        this.activeId = store.activeWorkspaceId;
      }
    });
  }

  /** Commits what one workspace maps to, as far as it differs from the last confirmed snapshot. */
  async persist(workspace: Workspace, legacySource?: string): Promise<void> {
    const id = workspace.id;
    if (this.deleted.has(id) || workspace === this.standIn) return;
    const leased = this.history?.hasPendingExecutions(id) ?? false;
    // Invariant 5.
    const previous = this.entries.get(id)?.persisted;
    if (legacySource === undefined && previous?.workspace === workspace && previous.leased === leased) return;

    const port = this.backend.history;
    const split = await splitWorkspace(workspace, this.secure);
    let project = validateProject(split.project);
    // Invariant 6: a save built before a reconciliation reached the workbench must not write
    // the old text back over what came from disk.
    const reconciled = this.entries.get(id);
    if (reconciled?.rebase) {
      const rebased = rebaseSave(reconciled.rebase, project);
      project = rebased.project;
      if (!rebased.open) reconciled.rebase = undefined;
    }
    let records = port ? split.local.filter((r) => r.table !== "request_executions") : split.local;
    if (legacySource !== undefined) {
      if (port) {
        for (const record of split.local) {
          if (record.table !== "request_executions") continue;
          const entry = legacyExecutionToHistoryEntry(record.id, record.value);
          if (entry) await port.append(id, entry);
        }
      }
      records = [...records, { ...LEGACY_SOURCE, value: legacySource }];
    }

    const known = this.entries.get(id);
    if (known) {
      // Invariant 9.
      const opened = known.assembled === workspace && known.asRead === undefined && legacySource === undefined;
      const stored = new Set(known.snapshot.local.map(recordKey));
      records = withoutImplicit(records, stored, (known.implicit ??= new Map<string, number>()), opened);
    }
    const { last, layout, targets, generated, lastGenerated, fileChanges, recordChanges, baselines, moves } =
      planCommit({
        id,
        known,
        project,
        assets: split.assets,
        records,
        leased,
        historyPort: port !== undefined,
        asRead: known?.assembled === workspace && legacySource === undefined ? (known.asRead ?? "all") : undefined,
      });
    // Invariant 4: what the last project writes to is kept once worked out, even when the commit fails.
    if (known && lastGenerated) known.generated ??= lastGenerated;
    // Invariant 7: what the model first wrote for each key set aside, whether or not it is stored.
    if (known && baselines.size > 0) {
      known.setAsideBaselines ??= new Map();
      for (const [key, text] of baselines) known.setAsideBaselines.set(key, text);
    }

    const changes = [...fileChanges, ...lettingGo(known?.keptTaken, last, fileChanges)];

    let snapshot = last;
    let tooLarge: LocalRecord[] = [];
    if (changes.length > 0 || recordChanges.length > 0) {
      const batches = batchCommit(id, changes, recordChanges);
      tooLarge = batches.tooLarge;
      snapshot = await this.commitBatches(workspace, project, last, layout, targets, batches.batches);
    }
    // Invariant 1: the first commit of a workspace makes its entry (its manifest is always new).
    const current = this.entries.get(id);
    this.entries.set(id, {
      setAside: new Map<string, SetAsideRecord>(),
      ...current,
      snapshot,
      project,
      layout: fileChanges.length > 0 ? layoutOf(targets, last.files, layout) : (current?.layout ?? layout),
      rewrites: NO_REWRITES,
      generated,
      assembled: undefined,
      asRead: undefined,
      keptTaken: undefined,
      // A record left out stays unsaved: the next save of this very model tries it again.
      persisted: tooLarge.length > 0 ? undefined : { workspace, leased },
    });
    // Invariant 7: a record moved aside is held under its new key from now on.
    const entry = this.entries.get(id)!;
    for (const { key, aside } of moves) {
      const held = entry.setAside.get(key);
      if (!held || !snapshot.local.some((r) => recordKey(r) === recordKey(aside))) continue;
      entry.setAside.delete(key);
      entry.setAside.set(recordKey(aside), { ...held, id: aside.id });
      (entry.moved ??= new Map()).set(key, recordKey(aside));
    }
    if (tooLarge.length > 0) throw new Error(recordsTooLarge(workspace, tooLarge));
  }

  /**
   * Commits a save's changes in the batches the host takes and answers the snapshot after them.
   * A save of several batches is one unit: the host holds every batch but the last and applies
   * them all with it, so a failure, a closed window or a kill between them leaves nothing of the
   * save written (invariant 2: the entry's snapshot is what the backend confirmed). Only a
   * commit that left files as another program had just written them advances the snapshot by
   * what it wrote, those files keeping the revision the save expected to replace.
   */
  private async commitBatches(
    workspace: Workspace,
    project: Project,
    last: WorkspaceSnapshot,
    layout: ProjectLayout,
    targets: Record<string, string>,
    batches: CommitBatch[],
  ): Promise<WorkspaceSnapshot> {
    const id = workspace.id;
    const files: FileMap = { ...last.files };
    const local = new Map(last.local.map((r) => [recordKey(r), r]));
    const progress = (): WorkspaceSnapshot => ({ id, files: { ...files }, local: [...local.values()] });
    const taken = (answer: FileMap, refused: ReadonlySet<string>) => {
      for (const batch of batches) {
        for (const change of batch.files) {
          if (refused.has(change.path)) continue;
          const written = answer[change.path];
          if (written) files[change.path] = written;
          else delete files[change.path];
        }
        for (const record of batch.records) {
          if (record.value === null) local.delete(recordKey(record));
          else local.set(recordKey(record), record);
        }
      }
    };
    const save = batches.length > 1 ? crypto.randomUUID() : undefined;
    for (const [index, batch] of batches.entries()) {
      const part = save === undefined ? undefined : { save, stage: index < batches.length - 1 };
      try {
        const answer = await this.backend.commit(id, batch.files, batch.records, part);
        if (!part?.stage) taken(answer, new Set());
      } catch (error) {
        if (error instanceof CommitRefusedError) {
          taken(error.files, new Set(error.refused));
          const known = this.entries.get(id);
          this.entries.set(id, {
            setAside: new Map<string, SetAsideRecord>(),
            // A workspace's first commits make its entry (invariant 1), of the project they wrote.
            project,
            rewrites: NO_REWRITES,
            ...known,
            snapshot: progress(),
            layout: layoutOf(textsOf(files), last.files, known?.layout ?? layout),
            persisted: undefined,
          });
          throw error;
        }
        const paths = layoutOf(targets, last.files, layout);
        throw (
          (await changedFilesNamed(this.backend, error, workspace, batch.files, paths)) ??
          commitFailure(error, workspace, batch, paths)
        );
      }
    }
    return progress();
  }

  deleteWorkspace(id: string): Promise<void> {
    this.deleted.add(id);
    return this.enqueue(async () => {
      try {
        await this.backend.deleteWorkspace(id);
      } catch (error) {
        this.deleted.delete(id);
        throw error;
      }
      this.secure.clear();
      this.forget(id);
      if (this.activeId === id) this.activeId = "";
    });
  }

  /**
   * Takes in what changed on disk for one workspace: null when no file of its project changed;
   * otherwise the workspace merged from the disk and the current in-memory value.
   */
  async reconcileWorkspace(id: string, paths: string[], current?: Workspace): Promise<Workspace | null> {
    const result = await this.computeReconcile(id, paths, current);
    if (!result) return null;
    this.applyReconcile(result);
    return result.workspace;
  }

  /**
   * Reconciles one workspace against the value `current` gives, applying the result only while
   * that value is still the one it was merged with and `accept` takes it; otherwise again against
   * the newer value, so that edits made during the step are merged, not replaced.
   */
  private async reconcileLatest(
    id: string,
    paths: string[],
    current: () => Workspace | undefined,
    accept: (workspace: Workspace) => void,
  ): Promise<Workspace | null> {
    for (let attempt = 0; attempt < RECONCILE_ATTEMPTS; attempt += 1) {
      const basis = current();
      const result = await this.computeReconcile(id, paths, basis);
      if (!result) return null;
      if (current() !== basis) continue;
      this.applyReconcile(result);
      accept(result.workspace);
      return result.workspace;
    }
    throw new Error(PERSISTENCE_MESSAGES.reconcileFailed);
  }

  private async computeReconcile(id: string, paths: string[], current?: Workspace): Promise<Reconciled | null> {
    this.readWhole = false;
    const result = await computeReconcile(
      {
        held: () => this.entries.get(id),
        backend: this.backend,
        secure: this.secure,
        read: (snapshot) => this.readChanged(snapshot),
        // Only where each file lies: the texts read are the disk's, and the merged project may
        // hold the workbench's own version of a resource instead.
        assemble: (project, snapshot, local, read) =>
          this.assemble(project, snapshot, local, read ? { layout: read.layout } : {}),
      },
      id,
      paths,
      current,
    );
    // Files taken in one by one read as they are: any of them that could not be read before is mended.
    if (result && !this.readWhole) this.unreadable.mended(id, paths);
    return result;
  }

  private applyReconcile(result: Reconciled): void {
    const { id, read, rebase, workspace, asRead, generated, inStep } = result;
    // The files were read when the change was worked out; reading them again would parse every
    // file of the project a second time for each change on disk. Invariant 5: the workbench's
    // value, saved before, no longer maps to what the next save must write.
    const held = this.entries.get(id);
    this.entries.set(id, {
      setAside: held?.setAside ?? new Map<string, SetAsideRecord>(),
      setAsideBaselines: held?.setAsideBaselines,
      moved: held?.moved,
      implicit: held?.implicit,
      // Invariant 8: what came from disk as it is stays as the other program wrote it.
      assembled: workspace,
      asRead,
      snapshot: this.unreadable.withoutLeftOut(id, settledSnapshot(result)),
      project: read.project,
      ...filesRead(read),
      // Invariant 4: worked out from what the last project wrote, for the files that changed alone.
      generated,
      // Invariant 5: a workbench that held its last save takes in files whose documents it maps
      // to as they are read, and its next save has nothing to write but the cached editors of
      // their session records, which a load rebuilds from the files when they differ.
      ...(inStep && held?.persisted ? { persisted: { workspace, leased: held.persisted.leased } } : {}),
      // Invariant 6.
      rebase: rebase && (rebase.manifest || rebase.resources.size > 0) ? rebase : undefined,
    });
  }

  /**
   * Re-reads every workspace of the store from its folder and merges it with the store's edits.
   * With `current`, each workspace is merged with the newest value that gives and the result
   * applied only while that value is still current.
   */
  reconcileExternalChanges(
    store: WorkspaceStore,
    current?: () => WorkspaceStore | null | undefined,
  ): Promise<WorkspaceStore> {
    return this.enqueue(async () => {
      const reconciled = new Map<string, Workspace>();
      const latest = () => current?.() ?? store;
      for (const workspace of store.workspaces) {
        const id = workspace.id;
        await this.reconcileLatest(
          id,
          ["*"],
          () => latest().workspaces.find((w) => w.id === id),
          (result) => reconciled.set(id, result),
        );
      }
      if (reconciled.size === 0) return current ? latest() : store;
      const base = latest();
      return { ...base, workspaces: base.workspaces.map((w) => reconciled.get(w.id) ?? w) };
    });
  }

  /**
   * Subscribes to outside changes; each report is reconciled on the queue against the current
   * store. A failure names the workspace it belongs to.
   */
  async watchChanges(
    onWorkspace: (workspace: Workspace) => void,
    onError: (message: string, workspaceId: string) => void,
    currentStore: () => WorkspaceStore | null | undefined,
    onUnreadable: (message: string, workspaceId: string) => void = () => {},
  ): Promise<() => void> {
    const tell = toldOnce(onUnreadable);
    return this.backend.watchChanges((id, paths) => {
      this.enqueue(() =>
        this.reconcileLatest(id, paths, () => currentStore()?.workspaces.find((w) => w.id === id), onWorkspace),
      ).then(
        () => tell(id, this.unreadable.sentence(id)),
        (error: unknown) => {
          // A manifest that cannot be read holds up the whole change; the file is named.
          if (error instanceof ProjectFileError) tell(id, `“${error.path}”: ${error.message}`);
          else
            onError(error instanceof DocumentConflictError ? error.message : PERSISTENCE_MESSAGES.reconcileFailed, id);
        },
      );
    });
  }

  /** Saves a project from elsewhere (an import) as the active workspace. */
  async saveProject(project: Project, transform?: (workspace: Workspace) => Workspace): Promise<Workspace> {
    const validated = validateProject(project);
    const id = validated.workspace.id;
    const snapshot = this.entries.get(id)?.snapshot ?? { id, files: {}, local: [] };
    // Not stored yet: its first save maps every document.
    let workspace = await this.assemble(validated, snapshot, snapshot.local, { asRead: false });
    if (transform) workspace = transform(workspace);
    await this.save({ activeWorkspaceId: id, workspaces: [workspace], globalVariables: this.globalVariables });
    return workspace;
  }

  /** Checks an import against the loaded workspace it goes into. */
  async prepareImport(project: Project): Promise<Project> {
    const existing = this.entries.get(project.workspace.id)?.project;
    if (!existing) return validateProject(project);
    const taken = new Set(existing.resources.map((r) => r.id));
    if (project.resources.some((r) => taken.has(r.id))) throw new Error(PERSISTENCE_MESSAGES.importConflict);
    return validateProject({ workspace: existing.workspace, resources: [...existing.resources, ...project.resources] });
  }

  /** Opens a project folder that lies elsewhere on disk as a workspace. */
  async attachDirectory(id: string, directory: string): Promise<Workspace> {
    const attach = this.backend.attachDirectory?.bind(this.backend);
    if (!attach) throw new Error(PERSISTENCE_MESSAGES.directoryUnsupported);
    if (this.entries.has(id)) throw new Error(PERSISTENCE_MESSAGES.alreadyOpen);
    this.deleted.delete(id);
    const snapshot = await attach(id, directory);
    const read = await this.readLoaded(snapshot);
    const { workspace, setAside } = await this.assembleStored(read, snapshot);
    this.entries.set(id, { assembled: workspace, snapshot, project: read.project, ...filesRead(read), setAside });
    await this.save({ activeWorkspaceId: id, workspaces: [workspace], globalVariables: this.globalVariables });
    return workspace;
  }
}
