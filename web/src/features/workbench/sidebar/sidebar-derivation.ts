// The sidebar's listing, tree and rows, carried from one workspace to the next. The workspace
// changes at every keystroke in a draft and at every outside edit, and deriving all three from
// every document took up to a third of a second at fifty thousand documents; when only some
// documents changed and each keeps its place (same section, same folder, same match of the
// search), the previous tree and rows are kept and only those documents' entries are replaced.
import { isHistoricalDocument } from "@/features/history";
import { hasDocumentContent, type Workspace, type WorkspaceDocument } from "@/model/workspace";
import { sidebarRows, type SidebarRow } from "./sidebar-rows";
import {
  documentSearchText,
  listSidebar,
  positionList,
  SidebarTree,
  workspaceFolders,
  type SidebarListing,
} from "./tree";

export interface SidebarDerivation {
  readonly workspace: Workspace;
  readonly query: string;
  readonly closed: ReadonlySet<string>;
  readonly listing: SidebarListing;
  readonly tree: SidebarTree;
  readonly rows: readonly SidebarRow[];
  /**
   * Stays the same object while the rows keep their keys and kinds, so that what depends only on
   * the shape of the list (the heights and keys of the rows in the virtual list) is not redone.
   */
  readonly shape: object;
  /** Where each listed document stands: its list of the listing, its index there and in the rows. */
  readonly places: ReadonlyMap<string, Place>;
  /** Documents of the workspace, listed or not, that are drafts worth discarding. */
  readonly discardable: number;
}

interface Place {
  list: "tree" | "schemas" | "drafts";
  at: number;
  row: number;
}

/** Past this many changed documents a full derivation is as quick as replacing them one by one. */
const MOST_REPLACED = 256;

export function deriveSidebar(
  previous: SidebarDerivation | null,
  workspace: Workspace,
  query: string,
  closed: ReadonlySet<string>,
): SidebarDerivation {
  if (previous && previous.workspace === workspace && previous.query === query && previous.closed === closed)
    return previous;
  if (!previous) return deriveAll(workspace, query, closed);
  return (
    followChange(previous, workspace, query, closed) ??
    followStructure(previous, workspace, query, closed) ??
    deriveAll(workspace, query, closed)
  );
}

function deriveAll(workspace: Workspace, query: string, closed: ReadonlySet<string>): SidebarDerivation {
  const listing = listSidebar(workspace, query);
  const tree = new SidebarTree(workspace, listing.tree, query);
  const rows = sidebarRows(tree, listing, closed);
  const places = placesOf(listing, rows);
  const discardable = workspace.documents.reduce((n, d) => n + (isDiscardable(d) ? 1 : 0), 0);
  return { workspace, query, closed, listing, tree, rows, shape: {}, places, discardable };
}

function placesOf(listing: SidebarListing, rows: readonly SidebarRow[]): Map<string, Place> {
  const places = new Map<string, Place>();
  for (const list of ["tree", "schemas", "drafts"] as const)
    listing[list].forEach((document, at) => places.set(document.id, { list, at, row: -1 }));
  rows.forEach((row, index) => {
    if (row.kind !== "document" && row.kind !== "section-document") return;
    const place = places.get(row.document.id);
    if (place) place.row = index;
  });
  return places;
}

function isDiscardable(document: WorkspaceDocument): boolean {
  return !document.saved && hasDocumentContent(document);
}

/** Which list a document is in and, for the tree, under which folder; null when it is not listed. */
function standing(document: WorkspaceDocument, tree: SidebarTree, needle: string): string | null {
  if (isHistoricalDocument(document)) return null;
  if (needle !== "" && !documentSearchText(document).toLowerCase().includes(needle)) return null;
  if (document.saved) return document.kind === "schema" ? "schemas" : `tree:${tree.parentOf(document) ?? ""}`;
  return hasDocumentContent(document) ? "drafts" : null;
}

function sameItems<T>(a: readonly T[], b: readonly T[]): boolean {
  return a === b || (a.length === b.length && a.every((item, at) => item === b[at]));
}

/** The previous derivation with the changed documents replaced, or null when anything else moved. */
function followChange(
  previous: SidebarDerivation,
  workspace: Workspace,
  query: string,
  closed: ReadonlySet<string>,
): SidebarDerivation | null {
  const before = previous.workspace;
  if (previous.query !== query || previous.closed !== closed) return null;
  if (before.documents.length !== workspace.documents.length) return null;
  if (!sameItems(workspaceFolders(before), workspaceFolders(workspace))) return null;
  if (!sameItems(positionList(before), positionList(workspace))) return null;
  const needle = query.toLowerCase();
  const changed: Array<[WorkspaceDocument, WorkspaceDocument]> = [];
  for (let at = 0; at < workspace.documents.length; at++) {
    const was = before.documents[at]!;
    const now = workspace.documents[at]!;
    if (was === now) continue;
    // A document moved in the order, or another took its place: its rank among the others changed.
    if (was.id !== now.id || changed.length >= MOST_REPLACED) return null;
    if (standing(was, previous.tree, needle) !== standing(now, previous.tree, needle)) return null;
    changed.push([was, now]);
  }
  if (changed.length === 0) return { ...previous, workspace };

  const listing = { ...previous.listing };
  const copied = new Set<keyof SidebarListing>();
  const rows = [...previous.rows];
  const replaced = new Map<string, WorkspaceDocument>();
  let discardable = previous.discardable;
  for (const [was, now] of changed) {
    discardable += (isDiscardable(now) ? 1 : 0) - (isDiscardable(was) ? 1 : 0);
    const place = previous.places.get(now.id);
    if (!place) continue;
    if (!copied.has(place.list)) {
      listing[place.list] = [...listing[place.list]];
      copied.add(place.list);
    }
    listing[place.list][place.at] = now;
    if (place.list === "tree") replaced.set(now.id, now);
    const row = rows[place.row];
    if (row?.kind === "document" || row?.kind === "section-document") rows[place.row] = { ...row, document: now };
  }
  listing.showDiscardAll = discardable > 0;
  const tree = replaced.size === 0 ? previous.tree : previous.tree.withDocuments(replaced);
  return { ...previous, workspace, listing, tree, rows, discardable };
}

/** Past this many documents that came, went or moved between two workspaces, a full derivation is as quick. */
const MOST_PLACED = 2048;

/**
 * The previous derivation with documents of the tree that came, went or moved in the document
 * order (an outside change that adds, deletes or moves files) put in their places: only the
 * lists and rows of the folders they stand in are made again. Null unless the tree is listed
 * without a search or a stored order, its folders stay, and nothing else moved.
 */
function followStructure(
  previous: SidebarDerivation,
  workspace: Workspace,
  query: string,
  closed: ReadonlySet<string>,
): SidebarDerivation | null {
  const before = previous.workspace.documents;
  const after = workspace.documents;
  if (query !== "" || previous.query !== "" || previous.closed !== closed) return null;
  if (positionList(workspace).length > 0 || positionList(previous.workspace).length > 0) return null;
  if (!sameItems(workspaceFolders(previous.workspace), workspaceFolders(workspace))) return null;
  // The documents before and after the part that differs keep their ids and order.
  let start = 0;
  const same = (was: WorkspaceDocument, now: WorkspaceDocument) => was === now || was.id === now.id;
  while (start < before.length && start < after.length && same(before[start]!, after[start]!)) start++;
  let endBefore = before.length;
  let endAfter = after.length;
  while (endBefore > start && endAfter > start && same(before[endBefore - 1]!, after[endAfter - 1]!)) {
    endBefore--;
    endAfter--;
  }
  if (endBefore - start + (endAfter - start) > MOST_PLACED) return null;
  const tree = previous.tree;
  const parents = new Set<string | null>();
  const inTree = (standing: string | null): standing is string => standing?.startsWith("tree:") === true;
  const replaced = new Map<string, WorkspaceDocument>();
  let discardable = previous.discardable;
  // Documents that kept their place in the order keep their lists, as a change in place.
  const kept = (was: WorkspaceDocument, now: WorkspaceDocument): boolean => {
    if (was === now) return true;
    const standing = standing_(now, tree);
    if (standing !== standing_(was, tree) || (standing !== null && !inTree(standing))) return false;
    discardable += (isDiscardable(now) ? 1 : 0) - (isDiscardable(was) ? 1 : 0);
    if (standing !== null) replaced.set(now.id, now);
    return true;
  };
  for (let at = 0; at < start; at++) if (!kept(before[at]!, after[at]!)) return null;
  for (let at = endAfter; at < after.length; at++)
    if (!kept(before[at - endAfter + endBefore]!, after[at]!)) return null;
  for (let at = start; at < endAfter; at++) {
    const now = after[at]!;
    const standing = standing_(now, tree);
    if (standing !== null && !inTree(standing)) return null;
    discardable += isDiscardable(now) ? 1 : 0;
    if (standing !== null) parents.add(tree.parentOf(now));
  }
  for (let at = start; at < endBefore; at++) {
    const was = before[at]!;
    const standing = standing_(was, tree);
    if (standing !== null && !inTree(standing)) return null;
    discardable -= isDiscardable(was) ? 1 : 0;
    if (standing !== null) parents.add(tree.parentOf(was));
  }
  if (parents.size === 0 && replaced.size === 0) return { ...previous, workspace };

  // The tree's list: the documents of the part that differs in place of those it held.
  const places = previous.places;
  const placed = (id: string) => {
    const place = places.get(id);
    return place?.list === "tree" ? place.at : undefined;
  };
  let from = previous.listing.tree.length;
  for (let at = endBefore; at < before.length; at++) {
    const next = placed(before[at]!.id);
    if (next !== undefined) {
      from = next;
      break;
    }
  }
  let gone = 0;
  for (let at = start; at < endBefore; at++) if (placed(before[at]!.id) !== undefined) gone++;
  from -= gone;
  const came = after.slice(start, endAfter).filter((d) => inTree(standing_(d, tree)));
  const listed = [...previous.listing.tree.slice(0, from), ...came, ...previous.listing.tree.slice(from + gone)];
  for (const [id, now] of replaced) {
    const at = placed(id);
    if (at !== undefined) listed[at < from ? at : at - gone + came.length] = now;
  }
  const listing: SidebarListing = { ...previous.listing, tree: listed, showDiscardAll: discardable > 0 };
  // Each of those folders' lists: its documents before the part that differs, those of that part
  // now, then the rest, read from its own list rather than from every document of the tree.
  const lists = new Map<string | null, WorkspaceDocument[]>();
  for (const parent of parents) {
    const list: WorkspaceDocument[] = [];
    let cameIn = false;
    const putCame = () => {
      if (!cameIn) for (const document of came) if (tree.parentOf(document) === parent) list.push(document);
      cameIn = true;
    };
    for (const document of tree.childDocuments(parent)) {
      const at = placed(document.id);
      if (at === undefined || (at >= from && at < from + gone)) continue;
      if (at >= from + gone) putCame();
      list.push(replaced.get(document.id) ?? document);
    }
    putCame();
    lists.set(parent, list);
  }
  let next = tree.withChildDocuments(lists);
  const elsewhere = new Map([...replaced].filter(([, d]) => !parents.has(tree.parentOf(d))));
  if (elsewhere.size > 0) next = next.withDocuments(elsewhere);

  // The rows: each of those folders' documents block made again, where the folder is drawn open.
  let rows: SidebarRow[] = [...previous.rows];
  for (const parent of parents) {
    const header = parent === null ? -1 : rows.findIndex((r) => r.kind === "folder" && r.folder.id === parent);
    const row = rows[header];
    if (parent !== null && (row?.kind !== "folder" || !row.open)) continue;
    const depth = row?.kind === "folder" ? row.depth : -1;
    let end = header + 1;
    while (end < rows.length) {
      const item = rows[end]!;
      if ((item.kind !== "folder" && item.kind !== "document") || item.depth <= depth) break;
      end++;
    }
    let begin = end;
    while (begin > header + 1) {
      const item = rows[begin - 1]!;
      if (item.kind !== "document" || item.parent !== parent) break;
      begin--;
    }
    const block: SidebarRow[] = next
      .childDocuments(parent)
      .map((document) => ({ kind: "document", key: `document:${document.id}`, document, parent, depth: depth + 1 }));
    rows = [...rows.slice(0, begin), ...block, ...rows.slice(end)];
  }
  if (elsewhere.size > 0) {
    const fresh = placesOf(listing, rows);
    for (const now of elsewhere.values()) {
      const row = rows[fresh.get(now.id)?.row ?? -1];
      if (row?.kind === "document") rows[fresh.get(now.id)!.row] = { ...row, document: now };
    }
  }
  // Where each document stands is worked out when a later change asks, not at every pull.
  let drawnPlaces: Map<string, Place> | undefined;
  return {
    workspace,
    query,
    closed,
    listing,
    tree: next,
    rows,
    shape: {},
    get places() {
      return (drawnPlaces ??= placesOf(listing, rows));
    },
    discardable,
  };
}

const standing_ = (document: WorkspaceDocument, tree: SidebarTree) => standing(document, tree, "");
