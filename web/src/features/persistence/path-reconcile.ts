// Taking in an outside change path by path: each file that changed, came or went is read alone
// and only its document is made anew, so that a pull at tens of thousands of documents costs what
// it changes rather than what the project holds.
import {
  FOLDER_FILE_NAME,
  loadYaml,
  MANIFEST_FILE_NAME,
  readResourceYaml,
  splitDocumentOf,
  validateProject,
  writeResourceYaml,
  type LocalRecord,
  type ProjectLayout,
} from "@/features/workspaces";
import type { Project, RequestResource, Resource } from "@/model/schema";
import { ensureActiveTab, isDocumentDirty, type Workspace, type WorkspaceDocument } from "@/model/workspace";
import { rebaseOf } from "./merge";
import type { FileEntry, Reconciled, ReconcileSource } from "./reconciled";

/** At most this many files are taken in one by one; more read the whole project again. */
const BY_PATH_LIMIT = 64;
const DOCUMENTS = "documents/";

/** What one changed path held before and holds now, as far as the change is taken in by itself. */
interface Arrival {
  path: string;
  resource: RequestResource;
  /** The resource of that id the project held, and its index there. */
  previous?: { resource: RequestResource; at: number };
}

const dirname = (path: string) => path.slice(0, Math.max(0, path.lastIndexOf("/")));

/**
 * Takes in files of saved requests under "documents/" that changed, came, went or moved between
 * folders that exist (a folder file goes only with every document of its folder), whose
 * documents the workbench holds as they were last read or saved, unsaved edits aside. Each file
 * is checked and its document assembled alone with the folders above it and the workspace's
 * settings, and every other document stays the very same value. Null for anything else (the
 * manifest, a new or renamed folder, a folder left empty, a sidecar, a file in an older form, a
 * request bound to other resources or named by a variable, a document the workbench changed, a
 * deleted file under unsaved edits), which the whole reading and merge take in.
 */
export async function reconcileByPath(
  source: ReconcileSource,
  changes: ReadonlyMap<string, FileEntry | null>,
  current: Workspace | undefined,
): Promise<Reconciled | null> {
  const held = source.held();
  if (!held?.layout || !held.rewrites || !current || changes.size > BY_PATH_LIMIT) return null;
  const { snapshot, project: base, layout } = held;
  const id = snapshot.id;
  await loadYaml();
  const read = (text: string) =>
    readResourceYaml(text, () => {
      throw new Error("A sidecar is read with the whole project.");
    });

  // What left each path, and what came to it.
  const departing = new Map<string, string>();
  const arriving = new Map<string, Arrival>();
  let removedFolder: Resource | undefined;
  for (const [path, file] of changes) {
    if (!path.startsWith(DOCUMENTS) || !path.endsWith(".yaml") || path === MANIFEST_FILE_NAME) return null;
    if (held.rewrites.has(path)) return null;
    const before = snapshot.files[path];
    const was = before ? read(before.content).value : undefined;
    if (was && layout.paths[was.id] !== path) return null;
    if (path.endsWith(`/${FOLDER_FILE_NAME}`)) {
      // A folder file may only go, with its folder's documents (checked below).
      if (file || !was || removedFolder) return null;
      removedFolder = base.resources.find((r) => r.id === was.id);
      if (removedFolder?.kind !== "folder") return null;
      continue;
    }
    if (was) {
      if (departing.has(was.id)) return null;
      departing.set(was.id, path);
    }
    if (!file) continue;
    const now = read(file.content);
    if (now.developmentRewrite || arriving.has(now.value.id) || !standsAlone(now.value)) return null;
    arriving.set(now.value.id, { path, resource: now.value });
  }

  const bound = foldersByDirectory(base, layout, removedFolder);
  if (!bound) return null;
  const { folders, directories } = bound;

  // Each arriving request at its id, in its folder; no id twice in the project.
  const indexOf = (resourceId: string) => base.resources.findIndex((r) => r.id === resourceId);
  for (const [resourceId, arrival] of arriving) {
    const at = indexOf(resourceId);
    if (at >= 0) {
      const previous = base.resources[at]!;
      if (!departing.has(resourceId) || previous.kind !== arrival.resource.kind || !standsAlone(previous)) return null;
      arrival.previous = { resource: previous, at };
    } else if (current.documents.some((d) => d.id === resourceId)) return null;
    const directory = dirname(arrival.path).slice(DOCUMENTS.length);
    const folderId = directory === "" ? undefined : directories.get(directory);
    // A document in a directory without a folder makes one, which the whole reading names.
    if (directory !== "" && folderId === undefined) return null;
    const placed: RequestResource = { ...arrival.resource };
    if (folderId === undefined) delete placed.folderId;
    else placed.folderId = folderId;
    arrival.resource = placed;
  }
  const removed = new Set<string>();
  for (const [resourceId] of departing) {
    if (arriving.has(resourceId)) continue;
    const previous = base.resources[indexOf(resourceId)];
    if (!previous || !standsAlone(previous)) return null;
    if (base.workspace.variables.some((v) => v.kind === "dynamic-request" && v.documentId === resourceId)) return null;
    removed.add(resourceId);
  }

  if (!foldersStay(base, layout, departing, arriving, removedFolder)) return null;

  // The workbench's document of each departing request must be as last read or saved (unsaved
  // edits aside, except for a file that went): it maps to the base's very text.
  const locals = new Map<string, LocalRecord[]>();
  for (const resourceId of departing.keys()) {
    const document = current.documents.find((d) => d.id === resourceId);
    if (!document || (document.kind !== "http" && document.kind !== "graphql")) return null;
    if (removed.has(resourceId) && (!document.saved || isDocumentDirty(document))) return null;
    const split = await splitDocumentOf(document, source.secure, id);
    const mapped = split.resources[0];
    const previous = base.resources[indexOf(resourceId)]!;
    if (split.resources.length !== 1 || !mapped || writeResourceYaml(mapped) !== writeResourceYaml(previous))
      return null;
    locals.set(resourceId, split.local);
  }

  // Each file checked and its document assembled alone: what the whole project's checks make of
  // a request that stays at its id and kind, in a folder that exists, with no reference to other
  // resources, does not change.
  const made = new Map<string, { document: WorkspaceDocument; resource: Resource }>();
  let generated = held.generated;
  for (const [resourceId, { path, resource }] of arriving) {
    const above: Resource[] = [];
    for (let folderId = resource.folderId; folderId !== undefined;) {
      const folder = folders.get(folderId);
      if (!folder || above.includes(folder)) break;
      above.push(folder);
      folderId = folder.folderId;
    }
    const valid = validateProject({ workspace: { ...base.workspace, variables: [] }, resources: [resource, ...above] })
      .resources[0]!;
    const assembled = await source.assemble(
      { workspace: base.workspace, resources: [valid, ...above] },
      { id, files: { [path]: changes.get(path)! }, local: [] },
      locals.get(resourceId) ?? [],
      { project: base, layout: { paths: { [resourceId]: path }, sidecars: {} }, rewritten: [] },
    );
    const document = assembled.documents.find((d) => d.id === resourceId);
    if (!document) return null;
    made.set(resourceId, { document, resource: valid });
    generated = generated?.withResource(path, valid);
  }
  for (const [resourceId, path] of departing)
    if (arriving.get(resourceId)?.path !== path && ![...arriving.values()].some((a) => a.path === path))
      generated = generated?.without(path);
  if (removedFolder) generated = generated?.without(layout.paths[removedFolder.id]!);

  const moved = new Map<string, string | null>();
  for (const [resourceId, path] of departing) if (arriving.get(resourceId)?.path !== path) moved.set(resourceId, null);
  for (const [resourceId, { path }] of arriving) if (departing.get(resourceId) !== path) moved.set(resourceId, path);
  if (removedFolder) moved.set(removedFolder.id, null);

  const documents = placeDocuments(current, layout.paths, made, moved, removed);
  const workspace = workspaceWith(current, documents, removed, removedFolder);

  // Each checked request in its place: no look-up for every resource of the project.
  let resources = [...base.resources];
  for (const [resourceId, { previous }] of arriving) {
    const checked = made.get(resourceId)!.resource;
    if (previous) resources[previous.at] = checked;
    else resources.push(checked);
  }
  if (removed.size > 0 || removedFolder) resources = resources.filter((r) => !removed.has(r.id) && r !== removedFolder);
  const disk: Project = { workspace: base.workspace, resources };
  const before = [...departing.keys()].map((resourceId) => base.resources[indexOf(resourceId)]!);
  const after = [...made.values()].map((m) => m.resource);
  if (removedFolder) before.push(removedFolder);
  return {
    id,
    // Settled into the held snapshot's files (and the layout's paths) when the result is
    // applied: a copy of every file's entry for each change would cost what the project holds.
    updated: snapshot,
    changes,
    ...(moved.size > 0 ? { moved } : {}),
    read: { project: disk, layout, rewritten: [...held.rewrites] },
    workspace,
    rebase: rebaseOf({ workspace: base.workspace, resources: before }, { workspace: base.workspace, resources: after }),
    asRead: { manifest: false, ids: new Set(arriving.keys()) },
    ...(generated ? { generated } : {}),
    // A workbench that held its last save has nothing to write for what came from disk: the
    // records of a document whose file went are dropped by the next save that writes anything
    // (a load takes no record of a document without a file), and the unsaved edits of one whose
    // file changed under them keep the draft they were saved in, with the version they were
    // made from, which the load holds against the file as this reconciliation did.
    inStep: held.persisted?.workspace === current,
  };
}

/** The folder of each directory under "documents/" that has one; null where the whole reading binds them. */
function foldersByDirectory(
  base: Project,
  layout: ProjectLayout,
  removedFolder: Resource | undefined,
): { folders: Map<string, Resource>; directories: Map<string, string> } | null {
  const folders = new Map<string, Resource>();
  const directories = new Map<string, string>();
  for (const resource of base.resources) if (resource.kind === "folder") folders.set(resource.id, resource);
  const directoryOf = (folder: Resource, depth = 0): string | null => {
    const file = layout.paths[folder.id];
    if (file !== undefined) {
      // A folder bound by its name alone, with its file elsewhere, is bound by the whole reading.
      if (!file.startsWith(DOCUMENTS) || !file.endsWith(`/${FOLDER_FILE_NAME}`)) return null;
      return dirname(file).slice(DOCUMENTS.length);
    }
    // A folder made for a directory without a folder file is named by it.
    const parent = folder.folderId === undefined ? undefined : folders.get(folder.folderId);
    if (!parent) return folder.name;
    const above = depth > folders.size ? null : directoryOf(parent, depth + 1);
    return above === null ? null : `${above}/${folder.name}`;
  };
  for (const folder of folders.values()) {
    const directory = directoryOf(folder);
    if (directory === null || directories.has(directory)) return null;
    if (folder !== removedFolder) directories.set(directory, folder.id);
  }
  return { folders, directories };
}

/**
 * Whether every folder stays as the whole reading makes it: a folder left without documents
 * goes from it (or, when made for its directory, stops being made), which is the whole reading's
 * to take in, except a folder whose file went with every document of it.
 */
function foldersStay(
  base: Project,
  layout: ProjectLayout,
  departing: ReadonlyMap<string, string>,
  arriving: ReadonlyMap<string, Arrival>,
  removedFolder: Resource | undefined,
): boolean {
  const folderOf = new Map(base.resources.filter((r) => departing.has(r.id)).map((r) => [r.id, r.folderId]));
  const leaving = new Map<string, number>();
  for (const resourceId of departing.keys()) {
    const before = folderOf.get(resourceId);
    const after = arriving.get(resourceId)?.resource.folderId;
    if (before !== undefined && before !== after) leaving.set(before, (leaving.get(before) ?? 0) + 1);
  }
  for (const arrival of arriving.values()) {
    const folderId = arrival.resource.folderId;
    if (folderId !== undefined && arrival.previous?.resource.folderId !== folderId)
      leaving.set(folderId, (leaving.get(folderId) ?? 0) - 1);
  }
  if (leaving.size === 0 && !removedFolder) return true;
  const held = new Map<string, number>();
  for (const resource of base.resources)
    if (resource.folderId !== undefined) held.set(resource.folderId, (held.get(resource.folderId) ?? 0) + 1);
  for (const [folderId, gone] of leaving) {
    const made = layout.paths[folderId] === undefined;
    if (made && folderId !== removedFolder?.id && (held.get(folderId) ?? 0) - gone <= 0) return false;
  }
  return !removedFolder || (held.get(removedFolder.id) ?? 0) === (leaving.get(removedFolder.id) ?? 0);
}

/**
 * The workbench's documents with those made anew in their places: one that stays at its path
 * where it was, one that came or moved where reading the whole project puts it (by the stored
 * order's positions, then by path, among the documents read from files), those that went left out.
 */
function placeDocuments(
  current: Workspace,
  paths: Readonly<Record<string, string>>,
  made: ReadonlyMap<string, { document: WorkspaceDocument }>,
  moved: ReadonlyMap<string, string | null>,
  removed: ReadonlySet<string>,
): WorkspaceDocument[] {
  const placing: Array<{ document: WorkspaceDocument; path: string }> = [];
  let documents = current.documents.flatMap((document) => {
    if (removed.has(document.id)) return [];
    const fresh = made.get(document.id)?.document;
    if (!fresh) return [document];
    const path = moved.get(document.id);
    if (path === undefined) return [fresh];
    placing.push({ document: fresh, path: path! });
    return [];
  });
  for (const [resourceId, path] of moved)
    if (path !== null && !current.documents.some((d) => d.id === resourceId))
      placing.push({ document: made.get(resourceId)!.document, path });
  if (placing.length === 0) return documents;

  const ui = current.ui;
  const order = ui.sidebarItemOrder.length > 0 ? ui.sidebarItemOrder : ui.documentOrder;
  const positions = new Map<string, number>();
  for (const [at, documentId] of order.entries()) if (!positions.has(documentId)) positions.set(documentId, at);
  const position = (documentId: string) => positions.get(documentId) ?? Number.MAX_SAFE_INTEGER;
  const placed = new Map<string, string>(placing.map(({ document, path }) => [document.id, path]));
  const pathOf = (documentId: string) => placed.get(documentId) ?? paths[documentId];
  for (const { document, path } of placing) {
    const mine = position(document.id);
    let at = -1;
    let last = -1;
    for (let index = 0; index < documents.length; index++) {
      const other = documents[index]!;
      const theirs = pathOf(other.id);
      if (!other.saved || theirs === undefined) continue;
      last = index;
      const rank = position(other.id);
      if (rank > mine || (rank === mine && theirs > path)) {
        at = index;
        break;
      }
    }
    const index = at >= 0 ? at : last + 1;
    documents = [...documents.slice(0, index), document, ...documents.slice(index)];
  }
  return documents;
}

/** The workspace with these documents; tabs, orders and folders without what went, as a reading leaves them. */
function workspaceWith(
  current: Workspace,
  documents: WorkspaceDocument[],
  removed: ReadonlySet<string>,
  removedFolder: Resource | undefined,
): Workspace {
  const ui = current.ui;
  const preview = ui.previewDocumentId === null ? undefined : documents.find((d) => d.id === ui.previewDocumentId);
  const previewStays = preview !== undefined && preview.saved && !isDocumentDirty(preview);
  if (removed.size === 0 && !removedFolder && (ui.previewDocumentId === null || previewStays))
    return { ...current, documents };
  const gone = (itemId: string) => removed.has(itemId) || itemId === removedFolder?.id;
  const open = ui.openDocumentIds.filter((documentId) => !removed.has(documentId));
  const workspace: Workspace = {
    ...current,
    documents,
    ...(removedFolder ? { extraResources: current.extraResources?.filter((r) => r !== removedFolder) } : {}),
    ui: {
      ...ui,
      openDocumentIds: open,
      previewDocumentId: previewStays && open.includes(preview.id) ? preview.id : null,
      activeDocumentId:
        ui.activeDocumentId !== null && open.includes(ui.activeDocumentId) ? ui.activeDocumentId : (open[0] ?? null),
      documentOrder: ui.documentOrder.filter((itemId) => !gone(itemId)),
      sidebarItemOrder: ui.sidebarItemOrder.filter((itemId) => !gone(itemId)),
    },
  };
  return ensureActiveTab(workspace);
}

/**
 * A request whose document is made from its own file alone: no schema, API schema or attachment
 * of the project goes into it.
 */
export function standsAlone(resource: Resource): resource is RequestResource {
  if (resource.kind !== "http" && resource.kind !== "graphql") return false;
  if (resource.origin !== undefined || (resource.kind === "graphql" && resource.graphql.schemaId !== undefined))
    return false;
  const body = resource.body;
  if (body.type === "binary") return false;
  return !((body.type === "form-data" || body.type === "url-encoded") && body.fields.some((f) => f.file !== undefined));
}
