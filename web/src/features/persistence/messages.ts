// The sentences the manager tells, and the name a workspace that cannot be opened is listed by.
import { MANIFEST_FILE_NAME, parseProjectYaml, type LocalRecord, type ProjectLayout } from "@/features/workspaces";
import { isObject } from "@/lib/guards";
import { CommandError } from "@/lib/errors";
import { documentTitle, type Workspace } from "@/model/workspace";
import type { FileChange, PersistenceBackend, WorkspaceSnapshot } from "./backend";
import { MERGE_MESSAGES } from "./merge";

export const PERSISTENCE_MESSAGES = Object.freeze({
  legacyDamaged: "Unsupported or damaged workspace index. The original data has not been changed.",
  legacyChanged:
    "Legacy data changed after migration started. Both versions are preserved; resolve the legacy change before continuing.",
  settingsConflict: MERGE_MESSAGES.settingsConflict,
  resourceConflict: MERGE_MESSAGES.resourceConflict,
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

/** Names and ids come from the user's data: a long one is cut, not shown whole. */
const SHOWN_CHARACTERS = 64;
function shown(text: string): string {
  const characters = [...text];
  return characters.length <= SHOWN_CHARACTERS ? text : `${characters.slice(0, SHOWN_CHARACTERS).join("")}…`;
}

/** “A”, “B” and 3 more: the documents a sentence is about, by the titles the sidebar shows. */
function titlesOf(workspace: Workspace, ids: Iterable<string>): string | null {
  const titles: string[] = [];
  for (const id of new Set(ids)) {
    const document = workspace.documents.find((d) => d.id === id);
    if (document) titles.push(`“${shown(documentTitle(document))}”`);
  }
  if (titles.length === 0) return null;
  if (titles.length === 1) return titles[0]!;
  if (titles.length <= 3) return `${titles.slice(0, -1).join(", ")} and ${titles.at(-1)!}`;
  return `${titles.slice(0, 2).join(", ")} and ${titles.length - 2} more`;
}

/** The host's refusal of a call larger than a command takes, in the words the host answers. */
const CALL_TOO_LARGE = /^Command \S+ received more than \d+ MiB of arguments$/;

export const SAVE_TOO_LARGE =
  "This change is larger than one save can write. Make the document smaller (under 64 MiB), then save again.";

/** A commit the host refused for its size: told in the user's words, never in the command's. */
export class SaveTooLargeError extends Error {
  override readonly name = "SaveTooLargeError";
  constructor(options?: ErrorOptions) {
    super(SAVE_TOO_LARGE, options);
  }
}

/** The host's refusal of a call for its size as a `SaveTooLargeError`; any other failure as it is. */
export function sizeRefusal(error: unknown): unknown {
  return error instanceof CommandError && CALL_TOO_LARGE.test(error.message)
    ? new SaveTooLargeError({ cause: error })
    : error;
}

/**
 * The sentence of a failed commit. The host's refusal of a call too large for it is told as
 * which documents could not be saved and what to do, never in the command's own words.
 */
export function commitFailure(
  error: unknown,
  workspace: Workspace,
  batch: { files: FileChange[]; records: LocalRecord[] },
  layout: ProjectLayout,
): unknown {
  if (!(sizeRefusal(error) instanceof SaveTooLargeError)) return error;
  const byPath = new Map(Object.entries(layout.paths).map(([id, path]) => [path, id]));
  const ids = [
    ...batch.files.flatMap((change) => {
      const id = byPath.get(change.path);
      return id === undefined ? [] : [id];
    }),
    ...batch.records.map((record) => record.id),
  ];
  const titles = titlesOf(workspace, ids);
  const what = titles ? `${titles} in “${shown(workspace.name)}”` : `Changes to “${shown(workspace.name)}”`;
  return new Error(
    `${what} could not be saved: the change is larger than one save can write. Make the document smaller (under 64 MiB), then save again.`,
    { cause: error },
  );
}

/** The sentence of records no save can write, which were left as they were stored. */
export function recordsTooLarge(workspace: Workspace, records: LocalRecord[]): string {
  const drafts = records.filter((record) => record.table === "drafts").map((record) => record.id);
  const titles = titlesOf(workspace, drafts);
  if (titles) {
    return `The unsaved changes of ${titles} in “${shown(workspace.name)}” are too large to keep on this machine and were not stored. Save the document to its file to keep them; the other changes were saved.`;
  }
  const others = titlesOf(
    workspace,
    records.map((record) => record.id),
  );
  return `The local state of ${others ?? "a document"} in “${shown(workspace.name)}” is too large to keep on this machine and was not stored. Make the document smaller (under 64 MiB); the other changes were saved.`;
}

/** How either host's refusal of a commit over files that changed on disk begins. */
const CHANGED_EXTERNALLY = /^Project (file )?changed externally\./;

/**
 * A commit refused because files changed on disk since they were read, told as the documents
 * and files that changed and what to do; null for any other failure. The host's refusal names
 * no file: each file of the commit is read again to find those that moved on.
 */
export async function changedFilesNamed(
  backend: Pick<PersistenceBackend, "reloadResource">,
  error: unknown,
  workspace: Workspace,
  files: readonly FileChange[],
  layout: ProjectLayout,
): Promise<Error | null> {
  if (!(error instanceof Error) || !CHANGED_EXTERNALLY.test(error.message)) return null;
  const changed: string[] = [];
  for (const change of files) {
    const now = await backend.reloadResource(workspace.id, change.path).catch(() => undefined);
    if (now !== undefined && (now?.revision ?? null) !== change.expectedRevision) changed.push(change.path);
  }
  if (changed.length === 0) return null;
  const byPath = new Map(Object.entries(layout.paths).map(([id, path]) => [path, id]));
  const named = changed.slice(0, 3).map((path) => {
    const document = workspace.documents.find((d) => d.id === byPath.get(path));
    return document ? `“${documentTitle(document)}” (${path})` : `“${path}”`;
  });
  const more = changed.length > 3 ? ` and ${changed.length - 3} more` : "";
  return new Error(
    `${named.join(", ")}${more} changed on disk since it was read, so nothing was written over it. Choose “Reload and retry”: each such document then shows the file's version as saved, with your edits kept beside it to keep or drop.`,
    { cause: error },
  );
}
