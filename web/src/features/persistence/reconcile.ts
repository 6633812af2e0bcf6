// Working out what an outside change to a workspace's files makes of it: the files that changed,
// read again and merged with the project the manager last held and the workbench's own value.
import {
  fileRefsOf,
  requestDocumentOf,
  splitWorkspace,
  writeResourceYaml,
  type LocalRecord,
  type SecretCache,
} from "@/features/workspaces";
import type { Project } from "@/model/schema";
import {
  documentTitle,
  mergeConfiguration,
  mergeRequest,
  type Request,
  type Workspace,
  type WorkspaceDocument,
} from "@/model/workspace";
import { isObject } from "@/lib/guards";
import type { FileMap, WorkspaceSnapshot } from "./backend";
import type { AsRead } from "./commit-plan";
import { MERGE_MESSAGES, mergeProjects, rebaseOf } from "./merge";
import { reconcileByPath } from "./path-reconcile";
import type { FileEntry, Reconciled, ReconcileSource } from "./reconciled";

export type { HeldWorkspace, Reconciled, ReconcileSource } from "./reconciled";

const SIDECAR_ENDINGS = [".yaml", ".graphql", ".openapi", ".bin"];
/** How often a reconciliation starts again because the workbench changed while it ran. */
export const RECONCILE_ATTEMPTS = 20;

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
  const changes = new Map<string, FileEntry | null>();
  const take = (path: string, file: FileEntry | null | undefined) => {
    if (!counts(path)) return;
    const before = snapshot.files[path];
    if ((before?.revision ?? null) === (file?.revision ?? null)) return;
    changes.set(path, file ?? null);
  };
  if (paths.includes("*")) {
    const fresh = await source.backend.loadWorkspace(id);
    for (const path of new Set([...Object.keys(snapshot.files), ...Object.keys(fresh.files)]))
      take(path, fresh.files[path]);
  } else {
    for (const path of new Set(paths)) if (counts(path)) take(path, await source.backend.reloadResource(id, path));
  }
  if (changes.size === 0) return null;

  if (!paths.includes("*")) {
    const quick = await reconcileByPath(source, changes, current).catch(() => null);
    if (quick) return quick;
  }
  const files: FileMap = { ...snapshot.files };
  for (const [path, file] of changes) {
    if (file) files[path] = file;
    else delete files[path];
  }
  const updated: WorkspaceSnapshot = { id, files, local: snapshot.local };
  const read = await source.read(updated);
  const disk = read.project;
  const localSplit = current ? await splitWorkspace(current, source.secure) : null;
  const records = localSplit ? localSplit.local : snapshot.local;
  const base = source.held()?.project;
  let merged = disk;
  const conflicts = new Set<string>();
  // The drafts of saved documents whose files went: the manager sets them aside, named.
  const gone: LocalRecord[] = [];
  if (base && localSplit) {
    merged = mergeProjects(base, localSplit.project, disk, conflicts);
    const present = new Set(merged.resources.map((r) => r.id));
    for (const record of records) {
      if (record.table === "drafts" && isObject(record.value) && record.value.saved === true && !present.has(record.id))
        gone.push(record);
    }
  }
  const kept = gone.length > 0 ? records.filter((r) => !gone.includes(r)) : records;
  // The files their edits hold go with them.
  const refs = fileRefsOf(gone.map((r) => r.value));
  if (refs.size > 0) gone.push(...records.filter((r) => r.table === "attachments" && refs.has(r.id)));
  const assembled = keepUnchanged(await source.assemble(merged, updated, kept, read), current);
  const workspace =
    current && localSplit
      ? await keepEditsOver(
          assembled,
          current,
          conflicts,
          read.layout.paths,
          (resourceId) => differsInEdits(localSplit.project, disk, resourceId),
          (resourceId) => baseRequestOf(base, resourceId, source.secure, updated),
        )
      : assembled;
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
  const rebase = local ? rebaseOf(local, merged) : null;
  return { id, updated, read, workspace, rebase, asRead, ...(gone.length > 0 ? { gone } : {}) };
}

/**
 * The snapshot a reconciliation leaves: its changes settled into the files it was worked out
 * from, and the paths of the resources that came, went or moved into the layout it was read with.
 */
export function settledSnapshot({ updated, changes, moved, read }: Reconciled): WorkspaceSnapshot {
  if (!changes) return updated;
  const files = updated.files;
  for (const [path, file] of changes) {
    if (file) files[path] = file;
    else delete files[path];
  }
  for (const [resourceId, path] of moved ?? []) {
    if (path === null) delete read.layout.paths[resourceId];
    else read.layout.paths[resourceId] = path;
  }
  return { ...updated, files };
}

/** A conflict of one document that a reconciliation could not take in, its sentence naming it. */
export class DocumentConflictError extends Error {
  override readonly name = "DocumentConflictError";
}

/** “Title” (its file): the document a conflict is about, as the sidebar and the folder name it. */
function named(workspace: Workspace | undefined, id: string, path: string | undefined): string {
  const document = workspace?.documents.find((d) => d.id === id);
  const title = document ? `“${documentTitle(document)}”` : "A document";
  return path === undefined ? title : `${title} (${path})`;
}

/** Whether a resource's two versions differ in more than its name, description and folder. */
function differsInEdits(local: Project, disk: Project, id: string): boolean {
  const edits = (project: Project) => {
    const resource = project.resources.find((r) => r.id === id);
    if (!resource) return null;
    const { description: _description, folderId: _folderId, ...rest } = resource;
    return writeResourceYaml({ ...rest, name: "" });
  };
  return edits(local) !== edits(disk);
}

/**
 * The request as the last version read or written of its file holds it: what the edits made here
 * since were made from. Null where that version is not a request of its own file.
 */
async function baseRequestOf(
  base: Project | undefined,
  id: string,
  secure: SecretCache,
  snapshot: WorkspaceSnapshot,
): Promise<Request | null> {
  const resource = base?.resources.find((r) => r.id === id);
  if (!resource || (resource.kind !== "http" && resource.kind !== "graphql")) return null;
  const assets: Record<string, string> = {};
  for (const [path, file] of Object.entries(snapshot.files))
    if (path.startsWith("assets/")) assets[path] = file.content;
  try {
    return (await requestDocumentOf(resource, secure, assets, base!.workspace.id)).request;
  } catch {
    return null;
  }
}

/**
 * The assembled workspace with the workbench's own version of each document in `conflicts` (one
 * changed both here and on disk) kept as that document's unsaved edits over the file's version,
 * which is its saved one now; the document names its file until the user chooses. A document
 * whose two versions differ in what a draft does not hold (its name) is still refused.
 */
async function keepEditsOver(
  workspace: Workspace,
  current: Workspace,
  conflicts: ReadonlySet<string>,
  paths: Readonly<Record<string, string>>,
  differsInEdits: (id: string) => boolean,
  baseOf: (id: string) => Promise<Request | null>,
): Promise<Workspace> {
  if (conflicts.size === 0) return workspace;
  const held = new Map(current.documents.map((d) => [d.id, d]));
  const bases = new Map<string, Request | null>();
  for (const id of conflicts) bases.set(id, await baseOf(id));
  const documents = workspace.documents.map((file) => {
    const mine = held.get(file.id);
    if (!conflicts.has(file.id) || !mine) return file;
    // The edits made here since the version they were made from, over the file's version.
    let edited: WorkspaceDocument = file;
    let replaced: string[] = [];
    if ((file.kind === "http" || file.kind === "graphql") && (mine.kind === "http" || mine.kind === "graphql")) {
      let request = mine.request;
      const base = bases.get(file.id) ?? mine.savedRequest;
      if (base && file.savedRequest)
        ({ value: request, replaced } = mergeRequest(base, mine.request, file.savedRequest));
      edited = { ...file, request };
    } else if (file.kind === "extension" && mine.kind === "extension") {
      const merged = mergeConfiguration(mine, mine, file);
      replaced = merged.replaced;
      edited = { ...file, ...merged.value };
    }
    // What differs lies outside the edits a draft holds (its name, say): both cannot be kept.
    if (edited === file || !differsInEdits(file.id)) {
      throw new DocumentConflictError(
        `${MERGE_MESSAGES.resourceConflict}: ${named(current, file.id, paths[file.id])} was renamed or otherwise changed both here and in its file, so nothing was written over the file.`,
      );
    }
    const path = paths[file.id] ?? file.name;
    return { ...edited, changedOnDisk: { path, ...(replaced.length > 0 ? { replaced } : {}) } };
  });
  return { ...workspace, documents };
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
