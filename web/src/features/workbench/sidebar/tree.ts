// What the document sidebar shows and what a drop onto it means, as plain functions of the
// workspace, so the rules are read (and tested) apart from the rows that call them.
import { isHistoricalDocument } from "@/features/history";
import {
  documentBadge,
  documentTitle,
  hasDocumentContent,
  isRequestDocument,
  type Workspace,
  type WorkspaceDocument,
} from "@/model/workspace";
import type { Resource } from "@/model/schema";
import { parseJson } from "@/lib/json";

export type Folder = Extract<Resource, { kind: "folder" }>;

/** Where a dragged item lands beside the row it is dropped on. */
export type DropPosition = "before" | "after";

/** Drag data of the tree: one document, the dragged documents as a JSON array, one folder. */
export const DOCUMENT_DRAG_TYPE = "application/x-yorl-document";
export const DOCUMENTS_DRAG_TYPE = "application/x-yorl-documents";
export const FOLDER_DRAG_TYPE = "application/x-yorl-folder";

export function workspaceFolders(workspace: Workspace): Folder[] {
  return (workspace.extraResources ?? []).filter((r): r is Folder => r.kind === "folder");
}

/** The text a search looks in: title, badge and, for requests, the URL, joined by blanks. */
export function documentSearchText(document: WorkspaceDocument): string {
  const parts = [documentTitle(document), documentBadge(document).label];
  if (isRequestDocument(document)) parts.push(document.request.url);
  return parts.join(" ");
}

export interface SidebarListing {
  /** Saved documents of the folder tree (everything but schema connections). */
  tree: WorkspaceDocument[];
  schemas: WorkspaceDocument[];
  drafts: WorkspaceDocument[];
  /** Some document of the workspace, searched for or not, is a draft worth discarding. */
  showDiscardAll: boolean;
}

export function listSidebar(workspace: Workspace, query: string): SidebarListing {
  const needle = query.toLowerCase();
  const listed = workspace.documents.filter(
    (d) => !isHistoricalDocument(d) && (needle === "" || documentSearchText(d).toLowerCase().includes(needle)),
  );
  return {
    tree: listed.filter((d) => d.saved && d.kind !== "schema"),
    schemas: listed.filter((d) => d.saved && d.kind === "schema"),
    drafts: listed.filter((d) => !d.saved && hasDocumentContent(d)),
    showDiscardAll: workspace.documents.some((d) => !d.saved && hasDocumentContent(d)),
  };
}

/** The one position list of the tree: the sidebar order, else the document order. */
export function positionList(workspace: Workspace): readonly string[] {
  return workspace.ui.sidebarItemOrder.length > 0 ? workspace.ui.sidebarItemOrder : workspace.ui.documentOrder;
}

/** Sorted by position; ids without one keep their given order after all that have one. */
export function sortByPosition<T extends { id: string }>(items: readonly T[], positions: readonly string[]): T[] {
  const rank = new Map<string, number>();
  positions.forEach((id, at) => {
    if (!rank.has(id)) rank.set(id, at);
  });
  return sortByRank(items, rank);
}

export type TreeItem =
  { kind: "folder"; id: string; folder: Folder } | { kind: "document"; id: string; document: WorkspaceDocument };

/**
 * The folders and listed documents of one workspace, with the search that filtered them. The
 * children of every folder are indexed once, so that listing, counting and flattening the tree
 * take time in proportion to its size rather than to its folders times its documents.
 */
export class SidebarTree {
  readonly folders: readonly Folder[];
  private readonly searching: boolean;
  private readonly known: Set<string>;
  private readonly rank = new Map<string, number>();
  private readonly folderChildren = new Map<string | null, Folder[]>();
  private readonly documentChildren = new Map<string | null, WorkspaceDocument[]>();
  private readonly counts = new Map<string, number>();

  constructor(workspace: Workspace, treeDocuments: readonly WorkspaceDocument[], query: string) {
    this.folders = workspaceFolders(workspace);
    this.searching = query !== "";
    this.known = new Set(this.folders.map((f) => f.id));
    positionList(workspace).forEach((id, at) => {
      if (!this.rank.has(id)) this.rank.set(id, at);
    });
    for (const folder of this.folders) {
      const parent = this.parentOf(folder);
      if (parent === folder.id) continue;
      append(this.folderChildren, parent, folder);
    }
    for (const document of treeDocuments) append(this.documentChildren, this.parentOf(document), document);
  }

  /** The parent of a document or folder; a parent that no longer exists counts as the root. */
  parentOf(item: { folderId?: string }): string | null {
    return item.folderId !== undefined && this.known.has(item.folderId) ? item.folderId : null;
  }

  childFolders(parent: string | null): readonly Folder[] {
    return this.folderChildren.get(parent) ?? [];
  }

  childDocuments(parent: string | null): readonly WorkspaceDocument[] {
    return this.documentChildren.get(parent) ?? [];
  }

  /**
   * This tree with some of its documents replaced by later versions that stand in the same
   * folders: the folder index and the counts are shared, only the lists holding them are copied.
   */
  withDocuments(replaced: ReadonlyMap<string, WorkspaceDocument>): SidebarTree {
    const documentChildren = new Map(this.documentChildren);
    for (const document of replaced.values()) {
      const parent = this.parentOf(document);
      const list = documentChildren.get(parent);
      const at = list?.findIndex((d) => d.id === document.id) ?? -1;
      if (!list || at < 0) continue;
      const copy = list === this.documentChildren.get(parent) ? [...list] : list;
      copy[at] = document;
      documentChildren.set(parent, copy);
    }
    return Object.assign(Object.create(SidebarTree.prototype) as SidebarTree, this, { documentChildren });
  }

  /**
   * This tree with the document lists of some folders (null: the root) replaced by later ones
   * that hold documents of those folders alone: the other lists are shared, the counts made anew.
   */
  withChildDocuments(lists: ReadonlyMap<string | null, WorkspaceDocument[]>): SidebarTree {
    const documentChildren = new Map(this.documentChildren);
    for (const [parent, list] of lists) {
      if (list.length > 0) documentChildren.set(parent, list);
      else documentChildren.delete(parent);
    }
    return Object.assign(Object.create(SidebarTree.prototype) as SidebarTree, this, {
      documentChildren,
      counts: new Map<string, number>(),
    });
  }

  /** The content of a folder (null: the root) in display order: folders, then documents, by position. */
  children(parent: string | null): TreeItem[] {
    let folders = this.childFolders(parent);
    if (parent === null && this.searching) folders = folders.filter((f) => this.hasMatches(f.id));
    const items: TreeItem[] = [
      ...folders.map((folder) => ({ kind: "folder" as const, id: folder.id, folder })),
      ...this.childDocuments(parent).map((document) => ({ kind: "document" as const, id: document.id, document })),
    ];
    return sortByRank(items, this.rank);
  }

  /** Whether the folder or any folder below it holds a listed document. */
  hasMatches(folderId: string): boolean {
    return this.countFolderDocuments(folderId) > 0;
  }

  /** Listed documents in the folder and in every folder below it; a cycle of parents counts once. */
  countFolderDocuments(folderId: string): number {
    const cached = this.counts.get(folderId);
    if (cached !== undefined) return cached;
    let count = 0;
    const seen = new Set<string>();
    const stack = [folderId];
    while (stack.length > 0) {
      const id = stack.pop()!;
      if (seen.has(id)) continue;
      seen.add(id);
      count += this.childDocuments(id).length;
      for (const child of this.childFolders(id)) stack.push(child.id);
    }
    this.counts.set(folderId, count);
    return count;
  }

  /**
   * The tree as the rows a list draws, top to bottom: each shown folder's header followed, while
   * it is open, by its content. `closed` holds the ids of the collapsed folders.
   */
  rows(closed: ReadonlySet<string>): TreeRow[] {
    const rows: TreeRow[] = [];
    const seen = new Set<string>();
    // An explicit stack rather than recursion: folders may nest deeper than the call stack.
    const stack: Array<{ items: TreeItem[]; at: number; parent: string | null; depth: number }> = [
      { items: this.children(null), at: 0, parent: null, depth: 0 },
    ];
    while (stack.length > 0) {
      const level = stack.at(-1)!;
      const item = level.items[level.at++];
      if (item === undefined) {
        stack.pop();
        continue;
      }
      const { parent, depth } = level;
      if (item.kind === "document") {
        rows.push({ kind: "document", key: `document:${item.id}`, document: item.document, parent, depth });
        continue;
      }
      if (seen.has(item.id)) continue;
      seen.add(item.id);
      const open = !closed.has(item.id);
      rows.push({ kind: "folder", key: `folder:${item.id}`, folder: item.folder, parent, depth, open });
      if (open) stack.push({ items: this.children(item.id), at: 0, parent: item.id, depth: depth + 1 });
    }
    return rows;
  }
}

/** One row of the tree, with the folder it stands in (null: the root) and how deep that lies. */
export type TreeRow =
  | { kind: "folder"; key: string; folder: Folder; parent: string | null; depth: number; open: boolean }
  | { kind: "document"; key: string; document: WorkspaceDocument; parent: string | null; depth: number };

function append<K, V>(map: Map<K, V[]>, key: K, value: V): void {
  const list = map.get(key);
  if (list) list.push(value);
  else map.set(key, [value]);
}

function sortByRank<T extends { id: string }>(items: readonly T[], rank: ReadonlyMap<string, number>): T[] {
  return items
    .map((item, at) => ({ item, at, rank: rank.get(item.id) ?? Number.POSITIVE_INFINITY }))
    .sort((a, b) => a.rank - b.rank || a.at - b.at)
    .map((entry) => entry.item);
}

/** Whether `folderId` is `ancestorId` or lies below it, following parent links; a cycle ends the walk. */
export function isFolderWithin(folderId: string | undefined, ancestorId: string, folders: readonly Folder[]): boolean {
  const parents = new Map(folders.map((f) => [f.id, f.folderId]));
  const seen = new Set<string>();
  let current = folderId;
  while (current !== undefined && !seen.has(current)) {
    if (current === ancestorId) return true;
    seen.add(current);
    current = parents.get(current);
  }
  return false;
}

/** Where a folder may move: every folder but itself and those below it, in folder order. */
export function folderMoveChoices(folders: readonly Folder[], folderId: string): Folder[] {
  return folders.filter((f) => !isFolderWithin(f.id, folderId, folders));
}

/**
 * The dragged documents: the JSON array of ids when it is one (repeats dropped), else the one
 * dragged id, else nothing. Text from another application is not trusted to be well formed.
 */
export function parseDraggedDocumentIds(json: string, fallbackId: string): string[] | null {
  // Not JSON, or not a list of ids: the single id stands.
  const parsed = parseJson(json)?.value;
  if (Array.isArray(parsed) && parsed.every((id) => typeof id === "string")) return [...new Set(parsed)];
  return fallbackId === "" ? null : [fallbackId];
}

/** The upper half of a row drops before it, the rest after it. */
export function dropPositionAt(offsetY: number, height: number): DropPosition {
  return offsetY < height / 2 ? "before" : "after";
}

/** What a drop reads from the drag data (absent types read as empty text, as browsers give them). */
export interface DropData {
  document: string;
  documents: string;
  folder: string;
}

export interface FolderDrop {
  /** Documents to put into the folder. */
  documents: string[] | null;
  /** A folder to put into the folder. */
  folder: string | null;
}

/**
 * A drop on a folder: the selection when the dragged row is part of a selection of several,
 * else the dragged documents; and a dragged folder unless that would put it inside itself.
 */
export function folderDrop(
  data: DropData,
  targetFolderId: string,
  selection: readonly string[],
  folders: readonly Folder[],
): FolderDrop {
  const list = parseDraggedDocumentIds(data.documents, data.document);
  const ids = selection.includes(data.document) && selection.length > 1 ? [...selection] : list;
  const folder =
    data.folder !== "" &&
    data.folder !== targetFolderId &&
    folders.some((f) => f.id === data.folder) &&
    !isFolderWithin(targetFolderId, data.folder, folders)
      ? data.folder
      : null;
  return { documents: ids && ids.length > 0 ? ids : null, folder };
}

/** A drop on a document row: what moves next to it, or null when the row leaves the drop to its folder. */
export function rowDrop(
  data: Pick<DropData, "document" | "folder">,
  rowId: string,
  position: DropPosition,
): { dragged: string; position: DropPosition } | null {
  const dragged = data.document !== "" ? data.document : data.folder;
  if (dragged === "" || dragged === rowId) return null;
  return { dragged, position };
}

/** The ids a row's drag carries: the selection when the row is part of it, else the row alone. */
export function draggedDocumentIds(rowId: string, selection: readonly string[]): string[] {
  return selection.length > 0 && selection.includes(rowId) ? [...selection] : [rowId];
}

/** A Shift-click adds the id to the selection, or takes it out when it is already there. */
export function toggleSelected(selection: readonly string[], id: string): string[] {
  return selection.includes(id) ? selection.filter((s) => s !== id) : [...selection, id];
}
