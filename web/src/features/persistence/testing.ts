// Shared set-up of the persistence tests: a real preview database of its own per test (an
// in-memory IndexedDB), the browser backend over it, and small workspace builders.
import { CommandError } from "@/lib/errors";
import { IDBFactory } from "fake-indexeddb";
import { BrowserSecureStore } from "@/features/secure-store";
import { createHttpDocument, createWorkspace, type RequestDocument, type Workspace } from "@/model/workspace";
import { PreviewStorage } from "@/lib/preview-storage";
import { sha256Hex } from "@/lib/digest";
import type { FileChange, LocalRecord } from "./backend";
import { DesktopPersistenceBackend, PROJECT_FILES_CHANGED } from "./desktop-backend";
import { BrowserPersistenceBackend } from "./browser-backend";
import { PersistenceManager } from "./manager";
import { textBytes } from "./commit-batches";

export function memoryLocalStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (key: string) => values.get(key) ?? null,
    removeItem: (key: string) => void values.delete(key),
  };
}

/** One preview database; `manager()` gives a new page's manager over it, as after a restart. */
export function previewHost(legacy: Record<string, string> = {}) {
  const storage = new PreviewStorage(new IDBFactory());
  const localStorage = memoryLocalStorage(legacy);
  const backend = () => new BrowserPersistenceBackend(storage, localStorage);
  return {
    storage,
    localStorage,
    backend,
    manager(host = backend()) {
      return { backend: host, manager: new PersistenceManager(host, new BrowserSecureStore(storage)) };
    },
  };
}

export function savedRequest(name: string, url: string): RequestDocument {
  const document = createHttpDocument();
  const request = { ...document.request, url };
  return { ...document, name, saved: true, request, savedRequest: request };
}

export function workspaceWith(id: string, name: string, documents: RequestDocument[]): Workspace {
  const workspace = createWorkspace(name, id);
  return {
    ...workspace,
    documents,
    ui: { ...workspace.ui, openDocumentIds: documents.map((d) => d.id), activeDocumentId: documents[0]?.id ?? null },
  };
}

export function renameDocument(workspace: Workspace, id: string, name: string): Workspace {
  return { ...workspace, documents: workspace.documents.map((d) => (d.id === id ? { ...d, name } : d)) };
}

/** The project path of a document's file. */
export function pathOf(files: Record<string, unknown>, documentId: string): string {
  const path = Object.keys(files).find((p) => p.startsWith("documents/") && p.includes(documentId));
  if (!path) throw new Error(`no file for ${documentId}`);
  return path;
}

/**
 * The native persistence commands as the desktop backend meets them, over files in memory:
 * revisions are the SHA-256 of the content, every change of a commit must name the revision the
 * file has (null: must not exist) or nothing is written, and a commit answers only the paths it
 * changed.
 */
export class FakeNative {
  readonly projects = new Map<string, Record<string, { content: string; revision: string }>>();
  readonly records = new Map<string, LocalRecord[]>();
  readonly global: LocalRecord[] = [];
  /** Registered workspaces the native side cannot open, with its sentence (a missing attached folder). */
  readonly unavailable = new Map<string, string>();
  /** The name the host read from the manifest of a workspace it could not open, by id. */
  readonly unavailableNames = new Map<string, string>();
  active = "";
  /** As the host's store: once the migration has finished, a load answers no legacy index. */
  migrated = false;
  private readonly listeners = new Set<(payload: unknown) => void>();

  readonly invoke = async <T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> =>
    (await this.run(command, args)) as T;

  readonly listen = (event: string, handler: (payload: unknown) => void) => {
    if (event !== PROJECT_FILES_CHANGED) return () => {};
    this.listeners.add(handler);
    return () => void this.listeners.delete(handler);
  };

  /** A backend of a new page over these commands, without a history. */
  backend(): DesktopPersistenceBackend {
    return new DesktopPersistenceBackend(this.invoke, this.listen, null);
  }

  /** Reports changed paths as the watcher does. */
  notify(id: string, paths: string[]) {
    for (const listener of this.listeners) listener([{ id, paths }]);
  }

  private snapshot(id: string) {
    const kept = this.kept.get(id) ?? [];
    return {
      id,
      files: structuredClone(this.projects.get(id) ?? {}),
      local: structuredClone(this.records.get(id) ?? []),
      ...(kept.length > 0
        ? { kept: structuredClone(kept), warnings: [nativeChangedWhileSaving(kept.map((k) => k.path))] }
        : {}),
    };
  }

  /**
   * Called at each step of a file's replacement as the host takes them ("checked": the file is as
   * the commit expects; "temporary": the new bytes lie beside it; "replaced": they are in place),
   * then once with "records" and no path when the commit's records are written: a test writes the
   * file there as another program would at that very moment.
   */
  atStep: ((step: "checked" | "temporary" | "replaced" | "records", path: string) => Promise<void>) | undefined;

  /**
   * By workspace, the texts a commit held for files another program changed at the moment of
   * their replacement (left as it wrote them), until a commit names that file again.
   */
  readonly kept = new Map<string, Array<{ path: string; content: string }>>();

  /** The held parts of a save cut into several calls, by workspace. */
  readonly staged = new Map<string, { save: string; files: FileChange[]; local: LocalRecord[] }>();

  /** Every commit's size, as the host counts it. */
  readonly commitSizes: number[] = [];

  private async run(command: string, args: Record<string, unknown>): Promise<unknown> {
    const id = args.id as string;
    // The host refuses a synchronous call larger than it takes, before it reads the call.
    if (SYNC_COMMANDS.has(command)) {
      const bytes = textBytes(args);
      const limit = command === "commit_project" ? 65 * MIB : 32 * MIB;
      if (command === "commit_project") this.commitSizes.push(bytes);
      if (bytes > limit)
        throw new CommandError(`Command ${command} received more than ${limit / MIB} MiB of arguments`, command);
    }
    switch (command) {
      case "load_persistence":
        return {
          activeWorkspaceId: this.active,
          workspaces: [...this.projects.keys()]
            .filter((key) => !this.unavailable.has(key))
            .map((key) => this.snapshot(key)),
          global: structuredClone(this.global),
          unavailable: [...this.unavailable].map(([key, error]) => ({
            id: key,
            error,
            ...(this.unavailableNames.has(key) ? { name: this.unavailableNames.get(key) } : {}),
          })),
          legacy: this.migrated ? null : { workspaces: [] },
        };
      case "load_project":
        if (this.unavailable.has(id)) throw new CommandError(this.unavailable.get(id)!, command);
        return this.snapshot(id);
      case "reload_project_file":
        return structuredClone(this.projects.get(id)?.[args.path as string] ?? null);
      case "commit_project": {
        // As the host: the parts of a save before its last are held, and its last applies them.
        const save = args.save as string | undefined;
        let held = this.staged.get(id);
        if (held && held.save !== save) {
          this.staged.delete(id);
          held = undefined;
        }
        if (args.stage === true) {
          if (!held) this.staged.set(id, (held = { save: save!, files: [], local: [] }));
          held.files.push(...(args.files as FileChange[]));
          held.local.push(...(args.local as LocalRecord[]));
          return null;
        }
        if (save !== undefined && !held) throw new CommandError(NATIVE_SAVE_LOST, command);
        this.staged.delete(id);
        const files = { ...(this.projects.get(id) ?? {}) };
        const changes = [...(held?.files ?? []), ...(args.files as FileChange[])];
        const local = [...(held?.local ?? []), ...(args.local as LocalRecord[])];
        for (const change of changes) {
          // The native bridge rejects with a command error carrying the sentence, and so does its fake.
          if ((files[change.path]?.revision ?? null) !== change.expectedRevision) {
            throw new CommandError(NATIVE_CHANGED_EXTERNALLY, command);
          }
        }
        // As the host: a file another program writes up to the moment of its replacement is left
        // as it wrote it, and the commit's text for it is kept; the rest of the commit goes on.
        const answer: Record<string, { content: string; revision: string } | null> = {};
        const refused: string[] = [];
        const disk = () => this.projects.get(id) ?? {};
        this.projects.set(id, files);
        for (const change of changes) {
          const before = disk()[change.path];
          if (change.content === null ? !before : before?.content === change.content) {
            answer[change.path] = before ? { ...before } : null;
            continue;
          }
          await this.atStep?.("checked", change.path);
          await this.atStep?.("temporary", change.path);
          if ((disk()[change.path]?.revision ?? null) !== change.expectedRevision) {
            refused.push(change.path);
            continue;
          }
          const now = disk();
          if (change.content === null) delete now[change.path];
          else now[change.path] = { content: change.content, revision: await sha256Hex(change.content) };
          answer[change.path] = change.content === null ? null : { ...now[change.path]! };
          await this.atStep?.("replaced", change.path);
        }
        this.records.set(id, mergeRecords(this.records.get(id) ?? [], local));
        const carried = (this.kept.get(id) ?? []).filter((k) => !changes.some((c) => c.path === k.path));
        const keeping = changes.flatMap((c) =>
          refused.includes(c.path) && c.content !== null ? [{ path: c.path, content: c.content }] : [],
        );
        this.kept.set(id, [...keeping, ...carried]);
        await this.atStep?.("records", "");
        if (refused.length === 0) return structuredClone(answer);
        return { files: structuredClone(answer), refused, error: nativeChangedWhileSaving(refused) };
      }
      case "write_global_state": {
        const merged = mergeRecords(this.global, args.local as LocalRecord[]);
        this.global.splice(0, this.global.length, ...merged);
        return null;
      }
      case "set_local_active_workspace":
        this.active = id;
        return null;
      case "delete_project":
        this.projects.delete(id);
        this.records.delete(id);
        this.kept.delete(id);
        return null;
      case "finish_legacy_migration":
        this.migrated = true;
        return null;
      default:
        throw new CommandError(`Unknown command ${command}`, command);
    }
  }

  /** Writes a file as another program would, straight to the folder. */
  async write(id: string, path: string, content: string | null) {
    const files = this.projects.get(id) ?? {};
    if (content === null) delete files[path];
    else files[path] = { content, revision: await sha256Hex(content) };
    this.projects.set(id, files);
  }
}

const MIB = 1024 * 1024;
const SYNC_COMMANDS = new Set(["commit_project", "write_global_state", "set_local_active_workspace"]);

export const NATIVE_SAVE_LOST =
  "The earlier parts of this save are no longer held (another save began, or Yorl restarted). Save again.";

/** The host's sentence for files a save left as another program wrote them. */
export function nativeChangedWhileSaving(paths: string[]): string {
  const more = paths.length > 1 ? ` and ${paths.length - 1} more files` : "";
  return `Another program changed “${paths[0]}”${more} while Yorl was saving ${paths.length > 1 ? "them" : "it"}. Its version stays on disk as the saved one. Yorl keeps the text it was saving until you save that document again.`;
}

export const NATIVE_CHANGED_EXTERNALLY =
  "Project file changed externally. Reload the workspace before saving; existing files have not been overwritten.";

function mergeRecords(records: LocalRecord[], changes: LocalRecord[]): LocalRecord[] {
  const byKey = new Map(records.map((r) => [`${r.table}\u0000${r.id}`, r]));
  for (const change of changes) {
    const key = `${change.table}\u0000${change.id}`;
    if (change.value === null) byKey.delete(key);
    else byKey.set(key, change);
  }
  return [...byKey.values()];
}

/** One desktop host: the fake native commands, and a manager of a new page over them. */
export function desktopHost() {
  const native = new FakeNative();
  // Secrets outlive a page, as the native secure store's do.
  const secrets = new PreviewStorage(new IDBFactory());
  return {
    native,
    backend: () => native.backend(),
    manager(host = native.backend()) {
      return {
        backend: host,
        manager: new PersistenceManager(host, new BrowserSecureStore(secrets)),
      };
    },
  };
}

/** A backend over the host's commands that notes every commit: its files' paths and its records' keys. */
export function recordCommits(host: ReturnType<typeof desktopHost>) {
  const commits: Array<{ files: string[]; records: string[] }> = [];
  const invoke = async <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    if (command === "commit_project") {
      commits.push({
        files: (args.files as Array<{ path: string }>).map((f) => f.path),
        records: (args.local as LocalRecord[]).map((r) => `${r.table}/${r.id}`),
      });
    }
    return host.native.invoke<T>(command, args);
  };
  return { commits, backend: new DesktopPersistenceBackend(invoke, host.native.listen, null) };
}

/** A desktop host whose "team" workspace holds `count` saved requests, written by a first page. */
export async function savedTeam(count: number) {
  const host = desktopHost();
  const documents = Array.from({ length: count }, (_, i) => savedRequest(`Request ${i}`, `https://api.test/${i}`));
  const first = host.manager();
  const empty = await first.manager.load();
  await first.manager.save({
    ...empty,
    activeWorkspaceId: "team",
    workspaces: [workspaceWith("team", "Team", documents)],
  });
  return { host, documents };
}
