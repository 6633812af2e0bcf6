// What a save of one workspace writes: the files and local records that differ from the snapshot
// the backend last confirmed, each file with the revision it expects to replace. The invariants
// cited by number are those of the manager's WorkspaceEntry.
import {
  asideOf,
  asideRecordOf,
  fileRefsOf,
  FOLDER_FILE_NAME,
  MANIFEST_FILE_NAME,
  parseProjectYaml,
  sidecarPathOf,
  projectFiles,
  type LocalRecord,
  type ProjectFiles,
  type ProjectLayout,
} from "@/features/workspaces";
import type { Project } from "@/model/schema";
import type { FileChange, FileMap, WorkspaceSnapshot } from "./backend";

/** The record that holds the hash of the legacy workspace a migrated one was made from. */
export const LEGACY_SOURCE = { table: "workspace_local_state", id: "legacy-source" } as const;

/** A stored record's key: its table and id. */
export const recordKey = (record: Pick<LocalRecord, "table" | "id">) => `${record.table}\u0000${record.id}`;
export const NO_REWRITES: ReadonlySet<string> = new Set();

/** What a save is planned against: what the manager holds of the workspace, when it holds it. */
export interface CommitBasis {
  snapshot: WorkspaceSnapshot;
  project: Project;
  layout: ProjectLayout;
  rewrites: ReadonlySet<string>;
  generated?: ProjectFiles;
  setAside: ReadonlyMap<string, { message: string }>;
  /** For each record set aside, what the model wrote for its key at the first save since (JSON). */
  setAsideBaselines?: ReadonlyMap<string, string>;
}

export interface CommitInput {
  id: string;
  known: CommitBasis | undefined;
  /** The project to write, validated and rebased. */
  project: Project;
  /** The files the project's requests refer to, by path. */
  assets: Record<string, string>;
  /** The local records the workspace maps to, without the executions a history port keeps. */
  records: LocalRecord[];
  /** Whether history entries on their way still need the stored attachments. */
  leased: boolean;
  /** Whether executions live in the backend's history rather than among the records. */
  historyPort: boolean;
  /**
   * What of the project is what the workspace assembled from the snapshot maps to, unchanged:
   * the model's own form of the files as read, whose written form is then the last one too.
   */
  asRead?: AsRead;
}

/** All of a project, or its manifest and the resources by id, as read from the files. */
export type AsRead = "all" | { manifest: boolean; ids: ReadonlySet<string> };

export interface CommitPlan {
  /** The confirmed snapshot the changes apply to. */
  last: WorkspaceSnapshot;
  layout: ProjectLayout;
  /** Every file of the project after the save, by path. */
  targets: Record<string, string>;
  /** What the new project writes to, before the user's own texts are kept (invariant 4). */
  generated: ProjectFiles;
  /** What the last project writes to, when the manager holds it (invariant 4). */
  lastGenerated: ProjectFiles | undefined;
  fileChanges: FileChange[];
  /** Every record of the workspace after the save, by record key. */
  next: Map<string, LocalRecord>;
  recordChanges: LocalRecord[];
  /** Invariant 7: the first value the model wrote for each key set aside, by record key. */
  baselines: Map<string, string>;
  /** Set-aside records moved to keys of their own, so that the model's new data takes their place. */
  moves: Array<{ key: string; aside: LocalRecord }>;
}

/** How a key set aside stands in the model: its value as JSON, or this when it has none. */
const ABSENT = "\u0000absent";

/**
 * A record value's JSON. Values are not changed once made, and a save compares the same stored
 * and unchanged values again and again: each object's text is made once.
 */
const texts = new WeakMap<object, string>();
function jsonOf(value: unknown): string {
  if (value === null || typeof value !== "object") return JSON.stringify(value);
  let text = texts.get(value);
  if (text === undefined) texts.set(value, (text = JSON.stringify(value)));
  return text;
}

/** The files and records one save of a workspace writes, as far as they differ from the last snapshot. */
export function planCommit({
  id,
  known,
  project,
  assets,
  records,
  leased,
  historyPort,
  asRead,
}: CommitInput): CommitPlan {
  const last = known?.snapshot ?? { id, files: {}, local: [] };
  const lastProject = known?.project;
  const layout: ProjectLayout = known?.layout ?? { paths: {}, sidecars: {} };

  // Files: attachments and other files that are no YAML are carried over, except the sidecars
  // the last project wrote for its pinned and API schemas, which are written again or dropped.
  const sidecars = new Set<string>();
  for (const resource of lastProject?.resources ?? []) {
    if (resource.kind === "schema" && resource.pin)
      sidecars.add(layout.sidecars[resource.id] ?? `schemas/${resource.id}.graphql`);
    if (resource.kind === "api-schema") sidecars.add(layout.sidecars[resource.id] ?? `schemas/${resource.id}.openapi`);
  }
  const targets: Record<string, string> = {};
  for (const [path, file] of Object.entries(last.files)) {
    if (!path.endsWith(".yaml") && !sidecars.has(path)) targets[path] = file.content;
  }
  const generated = projectFiles(project, layout, assets);

  // Invariants 3 and 4: a file whose written form did not change keeps the user's exact text.
  // Written forms are compared as the model writes them: a file another program wrote in a
  // form of its own (another key order, a comment, an empty optional field) that reads as the
  // same document is the same, and stays as it is until the user changes that document. A
  // resource handed on unchanged is not written at all to tell.
  const lastGenerated = known ? (known.generated ?? lastWritten(known, layout, generated, asRead)) : undefined;
  const unchanged = (path: string) =>
    lastGenerated !== undefined && path.endsWith(".yaml") && generated.same(lastGenerated, path);
  // A file that is not on disk stays unwritten while what it would hold did not change: a
  // directory another program made holds no folder file, and opening it adds none.
  const unwritten = new Set<string>();
  for (const path of generated.paths()) {
    const old = last.files[path];
    if (old === undefined) {
      if (unchanged(path)) unwritten.add(path);
      else targets[path] = generated.text(path)!;
      continue;
    }
    const kept = !known?.rewrites.has(path) && unchanged(path);
    targets[path] = kept ? old.content : generated.text(path)!;
  }
  if (unwritten.size > 0) writeFoldersOfWritten(targets, unwritten, last.files, generated, lastGenerated);

  const fileChanges: FileChange[] = [];
  for (const path of new Set([...Object.keys(last.files), ...Object.keys(targets)])) {
    const content = targets[path] ?? null;
    if ((last.files[path]?.content ?? null) === content) continue;
    fileChanges.push({ path, content, expectedRevision: last.files[path]?.revision ?? null });
  }

  // Records: executions and the legacy source are kept from the snapshot, and so are the
  // attachments while history entries that need them are still on their way, and those that
  // records set aside hold (invariant 7).
  const prior = new Map(last.local.map((r) => [recordKey(r), r]));
  const heldFiles = new Set<string>();
  for (const key of known?.setAside.keys() ?? []) fileRefsOf(prior.get(key)?.value, heldFiles);
  const next = new Map(records.map((r) => [recordKey(r), r]));
  for (const record of last.local) {
    const key = recordKey(record);
    if (next.has(key)) continue;
    const kept =
      record.table === "request_executions" ||
      key === recordKey(LEGACY_SOURCE) ||
      (record.table === "attachments" && (leased || heldFiles.has(record.id)));
    if (kept) next.set(key, record);
  }
  // Invariant 7: records set aside stay as they were stored, neither written over nor deleted.
  // Once the model holds new data for such a key (it differs from what the model wrote there at
  // the first save since the load), the stored record moves to a key of its own and the data
  // is saved: nothing the user enters is dropped for a record that could not be read.
  const baselines = new Map<string, string>();
  const moves: Array<{ key: string; aside: LocalRecord }> = [];
  for (const [key, held] of known?.setAside ?? []) {
    const kept = prior.get(key);
    if (kept && !asideOf(kept)) {
      const after = next.get(key);
      const text = after ? JSON.stringify(after.value) : ABSENT;
      const baseline = known?.setAsideBaselines?.get(key);
      if (baseline === undefined) baselines.set(key, text);
      else if (baseline !== text) {
        const taken = (candidate: string) => {
          const candidateKey = recordKey({ table: kept.table, id: candidate });
          return prior.has(candidateKey) || next.has(candidateKey);
        };
        const aside = asideRecordOf(kept, held.message, taken);
        next.set(recordKey(aside), aside);
        moves.push({ key, aside });
        continue;
      }
    }
    if (kept) next.set(key, kept);
    else next.delete(key);
  }
  const recordChanges: LocalRecord[] = [];
  for (const key of new Set([...prior.keys(), ...next.keys()])) {
    const before = prior.get(key);
    const after = next.get(key);
    const { table, id: recordId } = (after ?? before)!;
    if (table === "request_executions" && historyPort) continue;
    if (table === "attachments") {
      if (after && !before) recordChanges.push(after);
      else if (before && !after) recordChanges.push({ table, id: recordId, value: null });
      continue;
    }
    if (!after) recordChanges.push({ table, id: recordId, value: null });
    else if (!before || (before.value !== after.value && jsonOf(before.value) !== jsonOf(after.value)))
      recordChanges.push(after);
  }

  return { last, layout, targets, generated, lastGenerated, fileChanges, next, recordChanges, baselines, moves };
}

/**
 * Adds the unwritten folder files of the folders a written, new or deleted document lies in,
 * and of the folders above them: the user saved a document in that folder, and its file then
 * names the folder, so the folder is given the file that holds its id.
 */
function writeFoldersOfWritten(
  targets: Record<string, string>,
  unwritten: ReadonlySet<string>,
  before: FileMap,
  generated: ProjectFiles,
  lastGenerated: ProjectFiles | undefined,
): void {
  if (![...unwritten].some((path) => path.endsWith(`/${FOLDER_FILE_NAME}`))) return;
  const folders = new Map<string, { path: string; parent: string | undefined }>();
  for (const path of generated.paths()) {
    const resource = path.endsWith(`/${FOLDER_FILE_NAME}`) ? generated.resourceAt(path) : undefined;
    if (resource?.kind === "folder") folders.set(resource.id, { path, parent: resource.folderId });
  }
  const written = new Set<string>();
  for (const path of new Set([...Object.keys(before), ...Object.keys(targets)])) {
    if (!path.endsWith(".yaml") || (before[path]?.content ?? null) === (targets[path] ?? null)) continue;
    const resource = generated.resourceAt(path) ?? lastGenerated?.resourceAt(path);
    let folderId = resource?.folderId;
    // Each folder is walked once, so a chain that came back to itself would end too.
    while (folderId !== undefined && !written.has(folderId)) {
      written.add(folderId);
      const folder = folders.get(folderId);
      if (folder && unwritten.has(folder.path)) targets[folder.path] = generated.text(folder.path)!;
      folderId = folder?.parent;
    }
  }
}

/** What the last project writes to, in the model's own form wherever the save holds it as read. */
function lastWritten(
  known: CommitBasis,
  layout: ProjectLayout,
  generated: ProjectFiles,
  asRead: AsRead | undefined,
): ProjectFiles {
  if (asRead === "all") return generated;
  const written = projectFiles(known.project, layout);
  if (!asRead) return written;
  const taken: string[] = asRead.manifest ? [MANIFEST_FILE_NAME] : [];
  for (const id of asRead.ids) {
    for (const path of [layout.paths[id], layout.sidecars[id]]) if (path !== undefined) taken.push(path);
  }
  return written.taking(generated, taken);
}

/**
 * Where each resource of the written files lives. Files the commit did not change keep what was
 * known of them; written ones are read for their id and sidecar.
 */
export function layoutOf(targets: Record<string, string>, before: FileMap, known: ProjectLayout): ProjectLayout {
  const byPath = new Map(Object.entries(known.paths).map(([id, path]) => [path, id]));
  const layout: ProjectLayout = { paths: {}, sidecars: {} };
  for (const [path, text] of Object.entries(targets)) {
    if (!path.endsWith(".yaml") || path === MANIFEST_FILE_NAME) continue;
    let id = before[path]?.content === text ? byPath.get(path) : undefined;
    let sidecar: string | undefined = id === undefined ? undefined : known.sidecars[id];
    if (id === undefined) {
      const value = parseProjectYaml(text);
      if (typeof value.id !== "string") continue;
      id = value.id;
      sidecar = sidecarPathOf(text);
    }
    layout.paths[id] = path;
    if (sidecar !== undefined && sidecar in targets) layout.sidecars[id] = sidecar;
  }
  return layout;
}
