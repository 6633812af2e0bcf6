// What a reconciliation of outside changes works from and answers.
import type { LocalRecord, ProjectFiles, ProjectLayout, ReadProjectResult, SecretCache } from "@/features/workspaces";
import type { Project } from "@/model/schema";
import type { Workspace } from "@/model/workspace";
import type { PersistenceBackend, WorkspaceSnapshot } from "./backend";
import type { AsRead } from "./commit-plan";
import type { Rebase } from "./merge";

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
  /** The drafts of saved documents whose files went while they held unsaved edits, with their attachments. */
  gone?: LocalRecord[];
  /** With `changes`: the resources whose files came, went (null) or moved, by id, with their paths now. */
  moved?: ReadonlyMap<string, string | null>;
}

export type FileEntry = { content: string; revision: string };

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
