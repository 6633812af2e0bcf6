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
  return (previous && followChange(previous, workspace, query, closed)) ?? deriveAll(workspace, query, closed);
}

function deriveAll(workspace: Workspace, query: string, closed: ReadonlySet<string>): SidebarDerivation {
  const listing = listSidebar(workspace, query);
  const tree = new SidebarTree(workspace, listing.tree, query);
  const rows = sidebarRows(tree, listing, closed);
  const places = new Map<string, Place>();
  for (const list of ["tree", "schemas", "drafts"] as const)
    listing[list].forEach((document, at) => places.set(document.id, { list, at, row: -1 }));
  rows.forEach((row, index) => {
    if (row.kind !== "document" && row.kind !== "section-document") return;
    const place = places.get(row.document.id);
    if (place) place.row = index;
  });
  const discardable = workspace.documents.reduce((n, d) => n + (isDiscardable(d) ? 1 : 0), 0);
  return { workspace, query, closed, listing, tree, rows, shape: {}, places, discardable };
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
