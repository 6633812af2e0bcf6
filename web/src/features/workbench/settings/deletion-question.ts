// What deleting a workspace removes, in the words every Delete asks it with before it deletes.
import type { WorkspaceFolder } from "@/model/workspace";

export function deletionQuestion(name: string, folder: WorkspaceFolder | undefined): string {
  if (!folder) return `Delete “${name}” and everything Yorl keeps of it? This cannot be undone.`;
  if (folder.attached) {
    return `Delete “${name}”? Yorl forgets it and its unsaved changes; its attached folder ${folder.path} is left on disk as it is.`;
  }
  return `Delete “${name}”? Its folder ${folder.path} and everything in it, files Yorl did not write too, are removed from disk. This cannot be undone.`;
}
