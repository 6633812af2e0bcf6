// What a document shows while its file changed on disk and it had unsaved edits: which file, and
// the two ways out. Until the user chooses, the edits stay unsaved and stay editable.
import { isDocumentDirty, type WorkspaceDocument } from "@/model/workspace";
import { TriangleAlert } from "lucide-react";
import { Button } from "@/ui";

export interface FileChangeNoticeProps {
  document: WorkspaceDocument;
  onChoose(choice: "keep" | "take"): void;
}

/** Whether the document has a change of its file to settle: once saved or reverted, it has none. */
export function hasFileChange(document: WorkspaceDocument): boolean {
  return document.changedOnDisk !== undefined && isDocumentDirty(document);
}

/** The mark of a document in conflict on its tab and its sidebar row. */
export function FileChangeMark() {
  return (
    <TriangleAlert
      role="img"
      aria-label="Changed on disk while edited here"
      data-file-conflict=""
      className="size-ui-3-5 shrink-0 text-accent-orange"
    />
  );
}

/** Which of the file's changes keeping the edits made here replaces. */
export function replacedSentence(replaced: readonly string[]): string {
  const names = replaced.length === 1 ? replaced[0]! : `${replaced.slice(0, -1).join(", ")} and ${replaced.at(-1)!}`;
  return `Both changed the ${names}: keeping your edits replaces the file’s change${replaced.length === 1 ? "" : "s"} there.`;
}

export function FileChangeNotice({ document, onChoose }: FileChangeNoticeProps) {
  if (!hasFileChange(document)) return null;
  const { path, replaced = [] } = document.changedOnDisk!;
  return (
    <div
      role="alert"
      data-file-change={document.id}
      className="flex flex-wrap items-center gap-2 border-b border-border-subtle bg-yorl-elevated px-3 py-2 text-ui-sm"
    >
      <span className="text-content-primary">
        {`The file “${path}” changed on disk while this document had unsaved edits. The file’s version is now the saved one; your edits are kept as unsaved changes over it.`}
        {replaced.length > 0 ? ` ${replacedSentence(replaced)}` : ""}
      </span>
      <Button type="button" size="xs" variant="secondary" onClick={() => onChoose("keep")}>
        Keep my edits
      </Button>
      <Button type="button" size="xs" variant="ghost" onClick={() => onChoose("take")}>
        {"Take the file's version"}
      </Button>
    </div>
  );
}
