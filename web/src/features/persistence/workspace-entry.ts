// What the persistence manager holds of one workspace, named by the phase it is in, and the
// moves between phases: each says which fields it keeps and which it drops, and checks the
// invariants below before the entry is held.
import type { SetAsideRecord, Workspace } from "@/model/workspace";
import type { ProjectFiles, ProjectLayout, ReadProjectResult } from "@/features/workspaces";
import type { Project } from "@/model/schema";
import type { WorkspaceSnapshot } from "./backend";
import { NO_REWRITES, type AsRead } from "./commit-plan";
import type { Rebase } from "./merge";

/**
 * Where an entry stands:
 *   - "read": its files were read from the host (a load, a reload, an attached folder), and
 *     `assembled` is the workspace they make;
 *   - "reconciled": an outside change was taken in, and `assembled` is the merge of the disk
 *     and the workbench, `asRead` saying how much of it is the disk's own;
 *   - "saved": a commit of ours was confirmed, and nothing assembled is held: the next save
 *     maps the model anew against what was written;
 *   - "refused": a commit was refused part-way: `snapshot` holds what the host confirmed, and
 *     no saved value is known to map to it.
 */
export type EntryPhase = "read" | "reconciled" | "saved" | "refused";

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
export interface WorkspaceEntry {
  phase: EntryPhase;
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

/** The fault of a move that would break an invariant: a defect of the manager, never the user's. */
export class EntryInvariantError extends Error {
  override readonly name = "EntryInvariantError";
}

/** The entry, once its phase's invariants hold. */
function checked(entry: WorkspaceEntry): WorkspaceEntry {
  const fault = (invariant: number, what: string) => {
    throw new EntryInvariantError(`A "${entry.phase}" workspace entry breaks invariant ${invariant}: ${what}.`);
  };
  if (entry.snapshot === undefined || entry.project === undefined) fault(1, "it holds no confirmed snapshot");
  if (entry.layout === undefined || entry.rewrites === undefined) fault(3, "it does not say where its files lie");
  const read = entry.phase === "read" || entry.phase === "reconciled";
  if (read && entry.assembled === undefined) fault(8, "it holds nothing assembled from its files");
  if (entry.phase === "saved" && entry.assembled !== undefined)
    fault(8, "a commit succeeded since its files were read");
  if (entry.asRead !== undefined && entry.assembled === undefined) fault(8, "it says what of nothing is the disk's");
  if (entry.phase === "read" && entry.asRead !== undefined) fault(8, "files as read hold no local edits");
  if (entry.phase === "saved" && entry.keptTaken !== undefined) fault(8, "a commit lets go of the kept texts");
  if (entry.phase === "refused" && entry.persisted !== undefined) fault(5, "no saved value maps to it");
  if (entry.rebase && !entry.rebase.manifest && entry.rebase.resources.size === 0) fault(6, "its rebase is empty");
  return entry;
}

/** What an entry takes from a reading of its files (invariants 3 and 4). */
export const filesRead = (read: ReadProjectResult) => ({
  layout: read.layout,
  rewrites: read.rewritten.length > 0 ? new Set(read.rewritten) : NO_REWRITES,
  generated: undefined,
});

/**
 * Files read from the host: the entry holds their project, where they lie and what they make.
 * Keeps, from an entry held before, the last save and rebase (a save still on its way was built
 * against them) alone; drops `generated` and every map of the records set aside, which the new
 * reading made anew.
 */
export function readEntry(
  read: ReadProjectResult,
  snapshot: WorkspaceSnapshot,
  assembled: Workspace,
  setAside: Map<string, SetAsideRecord>,
  kept: Pick<WorkspaceEntry, "persisted" | "rebase" | "keptTaken"> = {},
): WorkspaceEntry {
  const { persisted, rebase, keptTaken } = kept;
  return checked({
    phase: "read",
    assembled,
    snapshot,
    project: read.project,
    ...filesRead(read),
    setAside,
    ...(persisted ? { persisted } : {}),
    ...(rebase ? { rebase } : {}),
    ...(keptTaken && keptTaken.size > 0 ? { keptTaken } : {}),
  });
}

/**
 * An outside change taken in. Keeps the records set aside and their maps (invariants 7 and 9);
 * drops `keptTaken`, and `persisted` unless the workbench's value still maps to what is saved;
 * an empty rebase is dropped (invariant 6).
 */
export function reconciledEntry(
  held: WorkspaceEntry | undefined,
  change: {
    assembled: Workspace;
    asRead: AsRead;
    snapshot: WorkspaceSnapshot;
    read: ReadProjectResult;
    generated: ProjectFiles | undefined;
    inStep: boolean;
    rebase: Rebase | null;
  },
): WorkspaceEntry {
  const { assembled, asRead, snapshot, read, generated, inStep, rebase } = change;
  return checked({
    phase: "reconciled",
    setAside: held?.setAside ?? new Map<string, SetAsideRecord>(),
    ...(held?.setAsideBaselines ? { setAsideBaselines: held.setAsideBaselines } : {}),
    ...(held?.moved ? { moved: held.moved } : {}),
    ...(held?.implicit ? { implicit: held.implicit } : {}),
    assembled,
    asRead,
    snapshot,
    project: read.project,
    ...filesRead(read),
    ...(generated ? { generated } : {}),
    ...(inStep && held?.persisted ? { persisted: { workspace: assembled, leased: held.persisted.leased } } : {}),
    ...(rebase && (rebase.manifest || rebase.resources.size > 0) ? { rebase } : {}),
  });
}

/**
 * A commit confirmed: the snapshot, project and layout it wrote. Keeps the records set aside,
 * their maps and the rebase of an entry held before; drops what was assembled (invariant 8),
 * the rewrites (the files are written in the current form) and the kept texts.
 */
export function savedEntry(
  held: WorkspaceEntry | undefined,
  written: Pick<WorkspaceEntry, "snapshot" | "project" | "layout" | "generated" | "persisted">,
): WorkspaceEntry {
  const { assembled: _assembled, asRead: _asRead, keptTaken: _kept, persisted: _persisted, ...kept } = held ?? {};
  const { generated, persisted, ...rest } = written;
  return checked({
    setAside: new Map<string, SetAsideRecord>(),
    ...kept,
    ...rest,
    phase: "saved",
    rewrites: NO_REWRITES,
    generated,
    ...(persisted ? { persisted } : {}),
  });
}

/**
 * A commit refused part-way: the snapshot advances by what the host confirmed (invariant 2).
 * Keeps everything else of an entry held before but `persisted`, which no longer maps to the
 * files (a retry of the same value must write again); a first commit makes the entry of the
 * project it wrote.
 */
export function refusedEntry(
  held: WorkspaceEntry | undefined,
  confirmed: Pick<WorkspaceEntry, "snapshot" | "project" | "layout">,
): WorkspaceEntry {
  const { persisted: _persisted, ...kept } = held ?? {};
  return checked({
    setAside: new Map<string, SetAsideRecord>(),
    project: confirmed.project,
    rewrites: NO_REWRITES,
    ...kept,
    phase: "refused",
    snapshot: confirmed.snapshot,
    layout: confirmed.layout,
  });
}

/**
 * Stored records changed outside a save (a record reset, drafts set aside): the snapshot's
 * records as the host confirmed them. Keeps every field but `persisted` (invariant 5: what the
 * next save must write changed while the model did not).
 */
export function recordsChanged(entry: WorkspaceEntry, local: WorkspaceSnapshot["local"]): WorkspaceEntry {
  const { persisted: _persisted, ...kept } = entry;
  return checked({ ...kept, snapshot: { ...entry.snapshot, local } });
}
