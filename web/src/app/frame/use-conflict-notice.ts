// The sentence that names the documents whose files changed on disk while they had unsaved edits:
// said at the start and again whenever another one joins them, wherever the user is looking.
import { useEffect, useRef } from "react";
import { hasFileChange } from "@/features/workbench";
import { documentTitle, type Workspace } from "@/model/workspace";
import { useToast } from "@/ui";

export const CONFLICT_NOTICE_ID = "workspace-file-conflicts";

/** At most this many documents are named; the rest are counted. */
const NAMED = 5;

/** The sentence for these documents in conflict, or "" for none. */
export function conflictSentence(workspace: Workspace | null | undefined): string {
  const titles = (workspace?.documents ?? []).filter(hasFileChange).map((d) => `“${documentTitle(d)}”`);
  if (titles.length === 0) return "";
  const named = titles.slice(0, NAMED);
  const more = titles.length - named.length;
  const list =
    more > 0
      ? `${named.join(", ")} and ${more} more`
      : named.length === 1
        ? named[0]!
        : `${named.slice(0, -1).join(", ")} and ${named.at(-1)!}`;
  const one = titles.length === 1;
  return `The file${one ? "" : "s"} of ${list} changed on disk while ${one ? "it" : "they"} had unsaved edits. Open ${one ? "it" : "each"} to keep your edits or take the file's version.`;
}

export function useConflictNotice(workspace: Workspace | null | undefined) {
  const { notify, dismiss } = useToast();
  // The documents already told of: a document that joins them tells again, one that leaves does not.
  const told = useRef(new Set<string>());
  const ids = (workspace?.documents ?? []).filter(hasFileChange).map((d) => d.id);
  const key = ids.join("\u0000");
  const sentence = conflictSentence(workspace);
  useEffect(() => {
    if (sentence === "") {
      told.current = new Set();
      dismiss(CONFLICT_NOTICE_ID);
      return;
    }
    const current = key.split("\u0000");
    const joined = current.some((id) => !told.current.has(id));
    told.current = new Set(current);
    if (joined)
      notify({ id: CONFLICT_NOTICE_ID, title: "Files changed on disk", description: sentence, variant: "warning" });
  }, [key, sentence, notify, dismiss]);
}
