// Working out what an outside change to a workspace's files makes of it: the files that changed,
// read again and merged with the project the manager last held and the workbench's own value.
import {
  FOLDER_FILE_NAME,
  loadYaml,
  MANIFEST_FILE_NAME,
  readResourceYaml,
  requestDocumentOf,
  splitDocumentOf,
  splitWorkspace,
  validateProject,
  writeResourceYaml,
  type LocalRecord,
  type ProjectFiles,
  type ProjectLayout,
  type ReadProjectResult,
  type SecretCache,
} from "@/features/workspaces";
import type { Project, RequestResource, Resource } from "@/model/schema";
import {
  documentTitle,
  isDocumentDirty,
  mergeRequest,
  mergeValues,
  type Request,
  type Workspace,
  type WorkspaceDocument,
} from "@/model/workspace";
import { isObject } from "@/lib/guards";
import type { FileMap, PersistenceBackend, WorkspaceSnapshot } from "./backend";
import type { AsRead } from "./commit-plan";
import { MERGE_MESSAGES, mergeProjects, rebaseOf, type Rebase } from "./merge";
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
  /** What the disk project writes to, when it was worked out from what the last one wrote. */
  generated?: ProjectFiles;
  /** Whether the workspace maps to what its files and records hold now, as the last save's did. */
  inStep?: boolean;
  /**
   * When present, `updated` is the snapshot the reconciliation was worked out from, and these
   * are the files that changed in it (null: gone), which `settledSnapshot` takes in.
   */
  changes?: ReadonlyMap<string, FileEntry | null>;
}

type FileEntry = { content: string; revision: string };

/** What the manager holds of a workspace, as a reconciliation reads it. */
export interface HeldWorkspace {
  snapshot: WorkspaceSnapshot;
  project: Project;
  layout?: ProjectLayout;
  rewrites?: ReadonlySet<string>;
  generated?: ProjectFiles;
  persisted?: { workspace: Workspace };
}

/** What a reconciliation uses of the manager. */
export interface ReconcileSource {
  /** The snapshot and project the manager holds of the workspace now, when it holds it. */
  held(): HeldWorkspace | undefined;
  backend: Pick<PersistenceBackend, "loadWorkspace" | "reloadResource">;
  secure: SecretCache;
  /** Reads a snapshot's files as a project. */
  read(snapshot: WorkspaceSnapshot): Promise<ReadProjectResult>;
  /** Assembles the workspace of a project with the given local records. */
  assemble(
    project: Project,
    snapshot: WorkspaceSnapshot,
    local: LocalRecord[],
    read?: ReadProjectResult,
  ): Promise<Workspace>;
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
    const quick = await reconcileInPlace(source, changes, current).catch(() => null);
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
  if (base && localSplit) {
    merged = mergeProjects(base, localSplit.project, disk, conflicts);
    const present = new Set(merged.resources.map((r) => r.id));
    for (const record of records) {
      if (
        record.table === "drafts" &&
        isObject(record.value) &&
        record.value.saved === true &&
        !present.has(record.id)
      ) {
        throw new DocumentConflictError(
          `${PERSISTENCE_MESSAGES.deletionConflict}: ${named(current, record.id, source.held()?.layout?.paths[record.id])} has unsaved edits, and its file was deleted on disk. The edits are kept here; restore the file, or delete the document.`,
        );
      }
    }
  }
  const assembled = keepUnchanged(await source.assemble(merged, updated, records, read), current);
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
  return { id, updated, read, workspace, rebase: local ? rebaseOf(local, merged) : null, asRead };
}

/**
 * Takes in files of saved requests that changed in place, each still the same request at the
 * same path, whose documents the workbench holds as they were last read or saved: only those
 * files are read, only those documents are made anew, and every other one stays the very same
 * value, so that one outside edit costs what it changes rather than what the project holds.
 * Null for anything else (a file added, deleted or moved, a folder file, the manifest, a
 * sidecar, a file in an older form, a request with unsaved edits or bound to other resources),
 * which the whole reading and merge take in.
 */
async function reconcileInPlace(
  source: ReconcileSource,
  changes: ReadonlyMap<string, FileEntry | null>,
  current: Workspace | undefined,
): Promise<Reconciled | null> {
  const held = source.held();
  if (!held?.layout || !held.rewrites || !current || changes.size > IN_PLACE_LIMIT) return null;
  const { snapshot, project: base, layout } = held;
  const id = snapshot.id;

  await loadYaml();
  const replaced = new Map<
    string,
    { path: string; resource: RequestResource; previous: RequestResource; at: number }
  >();
  for (const [path, file] of changes) {
    if (!file || !snapshot.files[path] || !path.endsWith(".yaml") || path === MANIFEST_FILE_NAME) return null;
    if (path.endsWith(`/${FOLDER_FILE_NAME}`) || held.rewrites.has(path)) return null;
    const read = readResourceYaml(file.content, () => {
      throw new Error("A sidecar is read with the whole project.");
    });
    const resource = read.value;
    if (read.developmentRewrite || layout.paths[resource.id] !== path || replaced.has(resource.id)) return null;
    const at = base.resources.findIndex((r) => r.id === resource.id);
    const previous = base.resources[at];
    if (!previous || !standsAlone(previous) || !standsAlone(resource) || resource.kind !== previous.kind) return null;
    // The folder is the directory's, which the file did not leave.
    const placed: RequestResource = { ...resource };
    if (previous.folderId === undefined) delete placed.folderId;
    else placed.folderId = previous.folderId;
    replaced.set(resource.id, { path, resource: placed, previous, at });
  }

  // The workbench's document must be as last read or saved: it maps to the base's very text.
  const locals = new Map<string, LocalRecord[]>();
  const indexes = new Map<string, number>();
  for (const [resourceId, { previous }] of replaced) {
    const index = current.documents.findIndex((d) => d.id === resourceId);
    const document = current.documents[index];
    if (!document || (document.kind !== "http" && document.kind !== "graphql") || isDocumentDirty(document))
      return null;
    const split = await splitDocumentOf(document, source.secure, id);
    const mapped = split.resources[0];
    if (split.resources.length !== 1 || !mapped || writeResourceYaml(mapped) !== writeResourceYaml(previous))
      return null;
    locals.set(resourceId, split.local);
    indexes.set(resourceId, index);
  }

  // Each file is checked and its document assembled alone, with the folders above it and the
  // workspace's settings: what the whole project's checks make of a request that stays at its
  // id, kind and place (its folder, its references to other resources) does not change.
  const documents = [...current.documents];
  const checked = new Map<string, Resource>();
  let generated = held.generated;
  for (const [resourceId, { path, resource }] of replaced) {
    const folders: Resource[] = [];
    for (let folderId = resource.folderId; folderId !== undefined;) {
      const folder = base.resources.find((r) => r.id === folderId);
      if (!folder || folders.includes(folder)) break;
      folders.push(folder);
      folderId = folder.folderId;
    }
    const alone = validateProject({
      workspace: { ...base.workspace, variables: [] },
      resources: [resource, ...folders],
    });
    const valid = alone.resources[0]!;
    const assembled = await source.assemble(
      { workspace: base.workspace, resources: [valid, ...folders] },
      { id, files: { [path]: changes.get(path)! }, local: [] },
      locals.get(resourceId)!,
    );
    const document = assembled.documents.find((d) => d.id === resourceId);
    if (!document) return null;
    documents[indexes.get(resourceId)!] = document;
    checked.set(resourceId, valid);
    generated = generated?.withResource(path, valid);
  }
  // Each checked request in its place: no look-up for every resource of the project.
  const resources = [...base.resources];
  for (const [resourceId, { at }] of replaced) resources[at] = checked.get(resourceId)!;
  const disk: Project = { workspace: base.workspace, resources };
  const local: Project = { workspace: base.workspace, resources: [...replaced.values()].map((r) => r.previous) };
  const merged: Project = { workspace: base.workspace, resources: [...checked.values()] };
  return {
    id,
    // Settled into the held snapshot's files when the result is applied: a copy of every file's
    // entry for each change would cost what the project holds.
    updated: snapshot,
    changes,
    read: { project: disk, layout, rewritten: [...held.rewrites] },
    workspace: { ...current, documents },
    rebase: rebaseOf(local, merged),
    asRead: { manifest: false, ids: new Set(replaced.keys()) },
    ...(generated ? { generated } : {}),
    inStep: held.persisted?.workspace === current,
  };
}

/** The snapshot a reconciliation leaves: its changes settled into the files it was worked out from. */
export function settledSnapshot({ updated, changes }: Reconciled): WorkspaceSnapshot {
  if (!changes) return updated;
  const files = updated.files;
  for (const [path, file] of changes) {
    if (file) files[path] = file;
    else delete files[path];
  }
  return { ...updated, files };
}

/** At most this many files are taken in one by one; more read the whole project again. */
const IN_PLACE_LIMIT = 64;

/**
 * A request whose document is made from its own file alone: no schema, API schema or attachment
 * of the project goes into it.
 */
function standsAlone(resource: Resource): resource is RequestResource {
  if (resource.kind !== "http" && resource.kind !== "graphql") return false;
  if (resource.origin !== undefined || (resource.kind === "graphql" && resource.graphql.schemaId !== undefined))
    return false;
  const body = resource.body;
  if (body.type === "binary") return false;
  return !((body.type === "form-data" || body.type === "url-encoded") && body.fields.some((f) => f.file !== undefined));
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
      let { config, configVersion } = mine;
      if (mine.savedConfig && file.savedConfig) {
        const merged = mergeValues(
          { config: mine.savedConfig, configVersion: mine.savedConfigVersion ?? mine.configVersion },
          { config, configVersion },
          { config: file.savedConfig, configVersion: file.savedConfigVersion ?? file.configVersion },
          "configuration",
        );
        ({ config, configVersion } = merged.value);
        replaced = merged.replaced;
      }
      edited = { ...file, config, configVersion };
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
