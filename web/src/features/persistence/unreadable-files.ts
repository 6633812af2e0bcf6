// Files of an open workspace that another program changed into something that cannot be read:
// each document keeps its last good version until its file is mended, a new file is left out,
// and the rest of the change is taken in.
import { MANIFEST_FILE_NAME, ProjectFileError, type ReadProjectResult } from "@/features/workspaces";
import type { Resource } from "@/model/schema";
import { documentTitle, type WorkspaceDocument } from "@/model/workspace";
import type { FileMap, WorkspaceSnapshot } from "./backend";

/** What the manager last held of a workspace: its files, where each resource lies, what they made. */
export interface HeldFiles {
  files: FileMap;
  paths: Readonly<Record<string, string>>;
  documents: readonly WorkspaceDocument[];
  resources: readonly Resource[];
}

/** What of a workspace's entry a read of its changed files needs. */
export function heldFiles(
  entry:
    | {
        snapshot: { files: FileMap };
        layout?: { paths: Record<string, string> };
        assembled?: { documents: WorkspaceDocument[] };
        project?: { resources: Resource[] };
      }
    | undefined,
): HeldFiles | undefined {
  return (
    entry && {
      files: entry.snapshot.files,
      paths: entry.layout?.paths ?? {},
      documents: entry.assembled?.documents ?? [],
      resources: entry.project?.resources ?? [],
    }
  );
}

/** A callback told each workspace's sentence only when it changes. */
export function toldOnce(tell: (message: string, workspaceId: string) => void) {
  const told = new Map<string, string>();
  return (id: string, sentence: string) => {
    if ((told.get(id) ?? "") === sentence) return;
    told.set(id, sentence);
    tell(sentence, id);
  };
}

/** The name of the document the file at `path` held, as the sidebar shows it. */
function documentAt(held: HeldFiles | undefined, path: string): string | undefined {
  const id = Object.entries(held?.paths ?? {}).find(([, at]) => at === path)?.[0];
  const document = held?.documents.find((d) => d.id === id);
  if (document) return documentTitle(document);
  const resource = held?.resources.find((r) => r.id === id);
  return resource && "name" in resource && typeof resource.name === "string" ? resource.name : undefined;
}

/** Why a file could not be read, and the text it held when it last could (none for a new file). */
interface UnreadableFile {
  message: string;
  good: string | undefined;
  /** The document its last good text made, as the sidebar names it. */
  document: string | undefined;
}

/** How many times a read is tried again with the files it could not read held back. */
const ROUNDS = 3;

export class UnreadableFiles {
  private readonly byWorkspace = new Map<string, Map<string, UnreadableFile>>();

  /**
   * Reads the snapshot's files, each that cannot be read as its last good text (`held`'s, or what
   * an earlier read kept of it), a new one left out. Anything else that fails the read, and a
   * manifest that cannot be read, fail it as they would.
   */
  async read(
    snapshot: WorkspaceSnapshot,
    held: HeldFiles | undefined,
    readFiles: (files: FileMap) => Promise<ReadProjectResult>,
  ): Promise<ReadProjectResult> {
    const id = snapshot.id;
    const before = this.byWorkspace.get(id);
    const now = new Map<string, UnreadableFile>();
    let files = snapshot.files;
    // Each round names every file it cannot read; what a file held back uncovers is met next.
    for (let round = 0; ; round += 1) {
      try {
        const read = await readFiles(files);
        if (now.size > 0) this.byWorkspace.set(id, now);
        else this.byWorkspace.delete(id);
        return read;
      } catch (error) {
        const unread = error instanceof ProjectFileError ? error.files : [];
        if (round >= ROUNDS || unread.length === 0 || unread.some((f) => f.path === MANIFEST_FILE_NAME)) throw error;
        files = { ...files };
        for (const { path, message } of unread) {
          const earlier = before?.get(path);
          const good = earlier ? earlier.good : held?.files[path]?.content;
          // The last good text itself does not read: nothing to hold back to.
          if (now.has(path) || good === files[path]?.content) throw error;
          now.set(path, { message, good, document: earlier ? earlier.document : documentAt(held, path) });
          if (good === undefined) delete files[path];
          else files[path] = { ...files[path]!, content: good };
        }
      }
    }
  }

  /** Files that now read as they are, taken in one by one. */
  mended(id: string, paths: readonly string[]): void {
    const files = this.byWorkspace.get(id);
    if (!files) return;
    for (const path of paths) files.delete(path);
    if (files.size === 0) this.byWorkspace.delete(id);
  }

  /**
   * The snapshot without the new files that could not be read: unknown to it, such a file is
   * neither written over nor deleted by a save, and is taken in once it is mended.
   */
  withoutLeftOut(id: string, snapshot: WorkspaceSnapshot): WorkspaceSnapshot {
    const leftOut = [...(this.byWorkspace.get(id) ?? [])].filter(([, file]) => file.good === undefined);
    if (leftOut.length === 0) return snapshot;
    const files = { ...snapshot.files };
    for (const [path] of leftOut) delete files[path];
    return { ...snapshot, files };
  }

  /** Each file that could not be read, its document where it has one, and what is wrong in it. */
  sentence(id: string): string {
    const files = this.byWorkspace.get(id);
    if (!files || files.size === 0) return "";
    return [...files]
      .map(([path, { message, good, document }]) => {
        const named = document !== undefined ? `“${document}” (${path})` : `“${path}”`;
        return good === undefined
          ? `The new file ${named} is left out until it can be read. ${message}`
          : `${named} keeps its last good version until its file can be read. ${message}`;
      })
      .join(" ");
  }
}
