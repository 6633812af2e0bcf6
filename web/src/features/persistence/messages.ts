// The sentences the manager tells, and the name a workspace that cannot be opened is listed by.
import { MANIFEST_FILE_NAME, parseProjectYaml } from "@/features/workspaces";
import { isObject } from "@/lib/guards";
import type { WorkspaceSnapshot } from "./backend";
import { MERGE_MESSAGES } from "./merge";

export const PERSISTENCE_MESSAGES = Object.freeze({
  legacyDamaged: "Unsupported or damaged workspace index. The original data has not been changed.",
  legacyChanged:
    "Legacy data changed after migration started. Both versions are preserved; resolve the legacy change before continuing.",
  settingsConflict: MERGE_MESSAGES.settingsConflict,
  resourceConflict: MERGE_MESSAGES.resourceConflict,
  deletionConflict: "External deletion conflicts with a working copy",
  reconcileFailed:
    "Project files changed externally but could not be reconciled. Local edits and files are preserved. Fix invalid YAML or conflicting edits, then reload.",
  importConflict:
    "Imported resource IDs conflict with existing resources. Resolve duplicate IDs in the import preview first.",
  directoryUnsupported: "Directory workspaces require the desktop application.",
  alreadyOpen: "This workspace is already open.",
  workspaceDeleted: "This workspace was deleted.",
});

/** The name a snapshot's manifest gives, when the manifest can be read at all. */
export function manifestName(snapshot: WorkspaceSnapshot): string | undefined {
  const text = snapshot.files[MANIFEST_FILE_NAME]?.content;
  if (text === undefined) return undefined;
  try {
    const workspace = parseProjectYaml(text).workspace;
    const name = isObject(workspace) ? workspace.name : undefined;
    return typeof name === "string" && name.trim() !== "" ? name : undefined;
  } catch {
    return undefined;
  }
}
