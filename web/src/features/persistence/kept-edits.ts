// Texts the host kept from a save it could not finish, since another program had changed those
// files at that very moment: the next load shows each as its request's unsaved edits, and the
// commit after it lets the host's copy go.
import { overFileVersion, type ProjectLayout } from "@/features/workspaces";
import { isDocumentDirty, type Workspace } from "@/model/workspace";
import type { FileChange, FileMap, WorkspaceSnapshot } from "./backend";

/** The snapshot's files with the kept texts in place of the disk's, read and assembled. */
export type AssembleSaving = (saving: WorkspaceSnapshot) => Promise<{ layout: ProjectLayout; workspace: Workspace }>;

/**
 * The workspace with the texts the host kept: each request whose file that was shows the file's
 * version as saved and the save's text as its unsaved edits, naming the file, as a draft over a
 * changed file does. A request that already holds unsaved edits keeps them (they came later).
 * Answers the paths so taken in; any other kept text stays as the host holds it, and the load's
 * warning names its file.
 */
export async function withKeptEdits(
  workspace: Workspace,
  snapshot: WorkspaceSnapshot,
  assembleSaving: AssembleSaving,
): Promise<{ workspace: Workspace; taken: Set<string> }> {
  const taken = new Set<string>();
  const kept = snapshot.kept ?? [];
  if (kept.length === 0) return { workspace, taken };
  const files: FileMap = { ...snapshot.files };
  for (const { path, content } of kept) files[path] = { content, revision: "" };
  let saving: Awaited<ReturnType<AssembleSaving>>;
  try {
    saving = await assembleSaving({ ...snapshot, files });
  } catch {
    // The save's texts no longer make a project with the files around them: left to the warning.
    return { workspace, taken };
  }
  const idAt = new Map(Object.entries(saving.layout.paths).map(([resourceId, path]) => [path, resourceId]));
  const savedById = new Map(saving.workspace.documents.map((d) => [d.id, d]));
  const keptPaths = new Map(
    kept.flatMap(({ path }) => {
      const resourceId = idAt.get(path);
      return resourceId === undefined ? [] : [[resourceId, path] as const];
    }),
  );
  const documents = workspace.documents.map((document) => {
    const path = keptPaths.get(document.id);
    const draft = savedById.get(document.id);
    if (path === undefined || !draft || isDocumentDirty(document)) return document;
    if (document.kind !== "http" && document.kind !== "graphql") return document;
    taken.add(path);
    return overFileVersion(draft, document, path);
  });
  return taken.size > 0 ? { workspace: { ...workspace, documents }, taken } : { workspace, taken };
}

/**
 * What a commit adds so that the host lets go of the kept texts the load showed as unsaved
 * edits: each file named with the bytes it holds, which writes nothing. The commit writes those
 * edits as drafts; a file it changes anyway needs nothing more.
 */
export function lettingGo(
  taken: ReadonlySet<string> | undefined,
  last: WorkspaceSnapshot,
  changes: readonly FileChange[],
): FileChange[] {
  return [...(taken ?? [])].flatMap((path) => {
    const file = last.files[path];
    if (!file || changes.some((c) => c.path === path)) return [];
    return [{ path, content: file.content, expectedRevision: file.revision }];
  });
}
