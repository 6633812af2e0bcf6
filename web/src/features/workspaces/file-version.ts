// A draft shown over a version of its document's file that changed since the draft was made.
import {
  documentTitle,
  isDocumentDirty,
  mergeConfiguration,
  mergeRequest,
  type ExtensionDocument,
  type WorkspaceDocument,
} from "@/model/workspace";

/** The draft with the name and description of the file, which a draft does not hold edits of. */
export function withFileNames(draft: WorkspaceDocument, file: WorkspaceDocument): WorkspaceDocument {
  const { description: _description, ...edits } = draft;
  const named: WorkspaceDocument = {
    ...edits,
    name: file.name,
    ...(file.description !== undefined ? { description: file.description } : {}),
  };
  return named;
}

/**
 * A draft over the file's version: the file's document is the saved one (its name, description
 * and saved side), and the document names the file that changed. With the version the draft was
 * made from (`base`), the draft's edits are the changes made since it, applied over the file's
 * version field by field; where the file changed a field the draft changed too, the draft's
 * stays and the document names the field. Without it, the draft's edits stand as they are.
 * Edits that came out the same as the file's are no conflict.
 */
export function overFileVersion(
  draft: WorkspaceDocument,
  file: WorkspaceDocument,
  path: string | undefined,
  base?: WorkspaceDocument,
): WorkspaceDocument {
  const { changedOnDisk: _before, ...edits } = withFileNames(draft, file);
  const named = { ...edits, saved: true };
  let merged: WorkspaceDocument;
  let replaced: string[] = [];
  if (file.kind === "http" || file.kind === "graphql") {
    if (draft.kind !== "http" && draft.kind !== "graphql") return file;
    let request = draft.request;
    const from = base?.kind === draft.kind ? base.savedRequest : null;
    if (from && file.savedRequest)
      ({ value: request, replaced } = mergeRequest(from, draft.request, file.savedRequest));
    merged = { ...(named as typeof draft), request, savedRequest: file.savedRequest };
  } else if (file.kind === "extension") {
    if (draft.kind !== "extension") return file;
    let config: ExtensionDocument["config"];
    let configVersion: ExtensionDocument["configVersion"];
    ({
      value: { config, configVersion },
      replaced,
    } = mergeConfiguration(base?.kind === "extension" ? base : undefined, draft, file));
    merged = {
      ...(named as typeof draft),
      config,
      configVersion,
      savedConfigVersion: file.savedConfigVersion,
      savedConfig: file.savedConfig,
    };
  } else return file;
  if (!isDocumentDirty(merged)) return file;
  return {
    ...merged,
    changedOnDisk: { path: path ?? documentTitle(file), ...(replaced.length > 0 ? { replaced } : {}) },
  };
}
