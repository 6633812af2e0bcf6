// Working out what an outside change to a workspace's files makes of it: the files that changed,
// read again and merged with the project the manager last held and the workbench's own value.
import { splitWorkspace, type LocalRecord, type ReadProjectResult, type SecretCache } from "@/features/workspaces";
import type { Project } from "@/model/schema";
import type { Workspace } from "@/model/workspace";
import { isObject } from "@/lib/guards";
import type { FileMap, PersistenceBackend, WorkspaceSnapshot } from "./backend";
import type { AsRead } from "./commit-plan";
import { mergeProjects, rebaseOf, type Rebase } from "./merge";
import { PERSISTENCE_MESSAGES } from "./messages";

const SIDECAR_ENDINGS = [".yaml", ".graphql", ".openapi", ".bin"];
/** How often a reconciliation starts again because the workbench changed while it ran. */
export const RECONCILE_ATTEMPTS = 20;

export interface Reconciled {
  id: string;
  updated: WorkspaceSnapshot;
  /** The updated files as read, kept until the result is applied. */
  read: ReadProjectResult;
  workspace: Workspace;
  rebase: Rebase | null;
  /** What of the merged project is the disk's own: all of it, or its manifest and resources. */
  asRead: AsRead;
}

/** What a reconciliation uses of the manager. */
export interface ReconcileSource {
  /** The snapshot and project the manager holds of the workspace now, when it holds it. */
  held(): { snapshot: WorkspaceSnapshot; project: Project } | undefined;
  backend: Pick<PersistenceBackend, "loadWorkspace" | "reloadResource">;
  secure: SecretCache;
  /** Reads a snapshot's files as a project. */
  read(snapshot: WorkspaceSnapshot): Promise<ReadProjectResult>;
  /** Assembles the workspace of a project with the given local records. */
  assemble(project: Project, snapshot: WorkspaceSnapshot, local: LocalRecord[]): Promise<Workspace>;
}

/**
 * The workspace an outside change to the given paths ("*" for every file) makes, merged with
 * `current`; null when no file of its project changed or the manager holds no snapshot of it.
 */
export async function computeReconcile(
  source: ReconcileSource,
  id: string,
  paths: string[],
  current?: Workspace,
): Promise<Reconciled | null> {
  const snapshot = source.held()?.snapshot;
  if (!snapshot) return null;
  const counts = (path: string) => SIDECAR_ENDINGS.some((ending) => path.endsWith(ending));
  const files: FileMap = { ...snapshot.files };
  let changed = false;
  const take = (path: string, file: { content: string; revision: string } | null | undefined) => {
    if (!counts(path)) return;
    const before = snapshot.files[path];
    if ((before?.revision ?? null) === (file?.revision ?? null)) return;
    changed = true;
    if (file) files[path] = file;
    else delete files[path];
  };
  if (paths.includes("*")) {
    const fresh = await source.backend.loadWorkspace(id);
    for (const path of new Set([...Object.keys(snapshot.files), ...Object.keys(fresh.files)]))
      take(path, fresh.files[path]);
  } else {
    for (const path of new Set(paths)) if (counts(path)) take(path, await source.backend.reloadResource(id, path));
  }
  if (!changed) return null;

  const updated: WorkspaceSnapshot = { id, files, local: snapshot.local };
  const read = await source.read(updated);
  const disk = read.project;
  const localSplit = current ? await splitWorkspace(current, source.secure) : null;
  const records = localSplit ? localSplit.local : snapshot.local;
  const base = source.held()?.project;
  let merged = disk;
  if (base && localSplit) {
    merged = mergeProjects(base, localSplit.project, disk);
    const present = new Set(merged.resources.map((r) => r.id));
    for (const record of records) {
      if (
        record.table === "drafts" &&
        isObject(record.value) &&
        record.value.saved === true &&
        !present.has(record.id)
      ) {
        throw new Error(PERSISTENCE_MESSAGES.deletionConflict);
      }
    }
  }
  const workspace = keepUnchanged(await source.assemble(merged, updated, records), current);
  const local = localSplit?.project ?? base;
  // The merge keeps the disk's own values wherever the local side did not change them.
  const fromDisk = new Set(disk.resources);
  const asRead: AsRead =
    merged === disk
      ? "all"
      : {
          manifest: merged.workspace === disk.workspace,
          ids: new Set(merged.resources.filter((r) => fromDisk.has(r)).map((r) => r.id)),
        };
  return { id, updated, read, workspace, rebase: local ? rebaseOf(local, merged) : null, asRead };
}

/**
 * The assembled workspace, with every document that came out equal to the one the workbench
 * holds replaced by that very object: the next save then maps and writes the documents that
 * changed alone, and the views keep what they drew of the others.
 */
function keepUnchanged(workspace: Workspace, current: Workspace | undefined): Workspace {
  if (!current) return workspace;
  const held = new Map(current.documents.map((d) => [d.id, d]));
  let kept = false;
  const documents = workspace.documents.map((document) => {
    const before = held.get(document.id);
    if (before === undefined || !sameValue(before, document)) return document;
    kept = true;
    return before;
  });
  return kept ? { ...workspace, documents } : workspace;
}

/**
 * Whether two values are the same data: plain objects with the same keys and arrays of the same
 * length whose items are the same data, and anything else (a file, a date) the same object.
 */
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    return a.every((item, index) => sameValue(item, b[index]));
  }
  const plain = (value: object) => {
    const prototype = Object.getPrototypeOf(value) as unknown;
    return prototype === Object.prototype || prototype === null;
  };
  if (Array.isArray(b) || !plain(a) || !plain(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  const other = b as Record<string, unknown>;
  return keys.every((key) => Object.hasOwn(other, key) && sameValue((a as Record<string, unknown>)[key], other[key]));
}
