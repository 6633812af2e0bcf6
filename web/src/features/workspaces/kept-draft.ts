// The unsaved edits of a saved document whose file left the project folder, kept as a new
// document of their own: a new request, saved as it was edited, in the folder it stood in.
import { cloneWithFiles, createWorkspaceUi, type Workspace, type WorkspaceDocument } from "@/model/workspace";
import { isObject } from "@/lib/guards";
import { decodeFiles, type AttachmentLoader } from "./attachments";
import { normalizeWorkspace } from "./normalize";
import { revealSecrets, type SecretCache } from "./secrets";
import { storedValueOf } from "./set-aside";
import { RECORD_DAMAGED, type LocalRecord } from "./stored-records";

export const KEPT_NOT_A_REQUEST = "Only the edits of a request can be kept as a new document.";

/**
 * The new document that holds a stored draft's edits (`record`, kept aside or not): a request
 * with an id of its own, its edited side saved, so that the next save writes its file. It stays
 * in its folder while the workspace still holds that folder, and goes to the top level otherwise.
 */
export async function keptDraftDocument(
  workspace: Workspace,
  record: LocalRecord,
  stored: readonly LocalRecord[],
  cache: SecretCache,
  loader?: AttachmentLoader,
): Promise<WorkspaceDocument> {
  const attachments = new Map(stored.filter((r) => r.table === "attachments").map((r) => [r.id, r.value]));
  const value = await revealSecrets(decodeFiles(storedValueOf(record), attachments, workspace.id, loader), cache);
  if (!isObject(value)) throw new Error(RECORD_DAMAGED);
  if (value.kind !== "http" && value.kind !== "graphql") throw new Error(KEPT_NOT_A_REQUEST);
  const { base: _base, baseDigest: _digest, changedOnDisk: _changed, ...edited } = value;
  let document: WorkspaceDocument | undefined;
  try {
    document = normalizeWorkspace({
      ...workspace,
      variables: [],
      environments: [],
      documents: [edited],
      extraResources: [],
      ui: createWorkspaceUi([]),
    }).documents[0];
  } catch (error) {
    throw new Error(RECORD_DAMAGED, { cause: error });
  }
  if (!document || (document.kind !== "http" && document.kind !== "graphql")) throw new Error(RECORD_DAMAGED);
  const folderId = document.folderId;
  const kept: WorkspaceDocument = {
    ...document,
    id: crypto.randomUUID(),
    saved: true,
    savedRequest: cloneWithFiles(document.request),
  };
  const folderHeld =
    folderId !== undefined && (workspace.extraResources ?? []).some((r) => r.kind === "folder" && r.id === folderId);
  if (!folderHeld) delete kept.folderId;
  return kept;
}
