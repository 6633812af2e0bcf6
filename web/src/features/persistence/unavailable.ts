// A workspace that a load could not open, as the workbench lists it, and where the others lie.
import { ProjectFileError } from "@/features/workspaces";
import { failureText } from "@/lib/errors";
import type { UnavailableWorkspace, WorkspaceFolder } from "@/model/workspace";
import type { WorkspaceSnapshot } from "./backend";
import { manifestName } from "./messages";

/**
 * A workspace that could not be opened as the workbench lists it: the name its manifest gives
 * (else its id), the sentence that keeps it closed and the project file that sentence is about.
 */
export function unavailableOf(
  id: string,
  error: unknown,
  snapshot?: WorkspaceSnapshot,
  where: { directory?: string; attached?: boolean; name?: string } | undefined = snapshot,
): UnavailableWorkspace {
  return {
    id,
    // The host reads the name from the manifest where it refused the rest of the folder.
    name: (snapshot && manifestName(snapshot)) ?? (where && "name" in where ? where.name : undefined) ?? id,
    message: failureText(error),
    ...(error instanceof ProjectFileError ? { path: error.path } : {}),
    ...(where?.directory !== undefined ? { folder: { path: where.directory, attached: where.attached === true } } : {}),
  };
}

/** Where each read workspace's files lie, as the store lists them; nothing on a host without folders. */
export function foldersOf(snapshots: readonly WorkspaceSnapshot[]): {
  workspaceFolders?: Record<string, WorkspaceFolder>;
} {
  const folders: Record<string, WorkspaceFolder> = {};
  for (const { id, directory, attached } of snapshots)
    if (directory !== undefined) folders[id] = { path: directory, attached: attached === true };
  return Object.keys(folders).length > 0 ? { workspaceFolders: folders } : {};
}
