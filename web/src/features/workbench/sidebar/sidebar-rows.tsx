// The rows the document sidebar scrolls through, as one flat list: the tree's folder headers and
// documents, then the header and documents of each flat section; and how the drawn ones are put
// back into the regions of their folders and sections.
import type { VirtualItem } from "@tanstack/react-virtual";
import { Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import type { WorkspaceDocument } from "@/model/workspace";
import { Button } from "@/ui";
import { DocumentRow } from "./document-row";
import { CollapseChevron, FolderHeader, FolderSection, type RowPlace } from "./folder-node";
import type { Folder, SidebarListing, SidebarTree, TreeRow } from "./tree";

/** A flat section below the tree: its header row, its documents as the rows after it. */
type SectionLabel = "Schema Connections" | "Drafts";
type SectionRow =
  | { kind: "section"; key: string; label: SectionLabel; count: number; open: boolean }
  | { kind: "section-document"; key: string; label: SectionLabel; document: WorkspaceDocument };
export type SidebarRow = TreeRow | SectionRow;

/** The whole list the sidebar scrolls through: the tree's rows, then each non-empty section's. */
export function sidebarRows(tree: SidebarTree, listing: SidebarListing, closed: ReadonlySet<string>): SidebarRow[] {
  const rows: SidebarRow[] = tree.rows(closed);
  const sections: Array<[SectionLabel, readonly WorkspaceDocument[]]> = [
    ["Schema Connections", listing.schemas],
    ["Drafts", listing.drafts],
  ];
  for (const [label, documents] of sections) {
    if (documents.length === 0) continue;
    const key = `section:${label}`;
    const open = !closed.has(key);
    rows.push({ kind: "section", key, label, count: documents.length, open });
    if (!open) continue;
    for (const document of documents)
      rows.push({ kind: "section-document", key: `${label}:${document.id}`, label, document });
  }
  return rows;
}

/** A row's height in rem: one control, a section header with its gap above. */
export const rowRem = (row: SidebarRow | undefined) => (row?.kind === "section" ? 2.25 : 1.75);

interface SectionHeaderProps {
  row: Extract<SectionRow, { kind: "section" }>;
  place: RowPlace;
  showDiscardAll: boolean;
  onDiscardAll(): void;
  onToggle(): void;
}

function SectionHeader({ row, place, showDiscardAll, onDiscardAll, onToggle }: SectionHeaderProps) {
  return (
    <div
      data-index={place.index}
      onFocus={place.onFocus}
      style={place.style}
      className={mergeClassNames(place.className, "flex items-center pr-ui-1 pt-ui-2")}
    >
      <button
        type="button"
        aria-expanded={row.open}
        data-tree-row=""
        onClick={onToggle}
        className="ui-focus-ring flex h-control-sm min-w-0 flex-1 items-center gap-ui-1-5 rounded-ui-md px-ui-2 text-left text-ui-xs font-medium text-content-tertiary hover:text-content-secondary"
      >
        <CollapseChevron expanded={row.open} />
        <span className="min-w-0 flex-1 truncate">{row.label}</span>
        <span className="font-code text-ui-2xs">{row.count}</span>
      </button>
      {row.label === "Drafts" && showDiscardAll && (
        <Button
          type="button"
          variant="ghost"
          size="icon"
          aria-label="Discard all drafts"
          title="Discard all drafts"
          onClick={onDiscardAll}
          className="size-control-xs text-accent-red hover:text-accent-red"
        >
          <Trash2 aria-hidden="true" className="size-ui-3-5" />
        </Button>
      )}
    </div>
  );
}

/** A drawn row and where it stands in the list. */
export interface Drawn {
  item: VirtualItem;
  row: SidebarRow;
}

/** The drawn rows of one folder's region, in order, with the regions of its drawn subfolders. */
interface FolderRun {
  folder: Folder;
  key: string;
  content: Array<Drawn | FolderRun>;
}

/**
 * The drawn rows of the tree nested in the regions of their folders, as when every row was drawn:
 * a folder's region holds its header when that is drawn and whichever of its rows are.
 */
function nestRuns(drawn: readonly Drawn[], folders: ReadonlyMap<string, Folder>): Array<Drawn | FolderRun> {
  const top: Array<Drawn | FolderRun> = [];
  const open: FolderRun[] = [];
  const uses = new Map<string, number>();
  const enter = (folder: Folder) => {
    const used = uses.get(folder.id) ?? 0;
    uses.set(folder.id, used + 1);
    const run: FolderRun = { folder, key: used === 0 ? folder.id : `${folder.id}:${used}`, content: [] };
    (open.at(-1)?.content ?? top).push(run);
    open.push(run);
  };
  // The folders around a row, from the root down; only drawn rows are asked, so the walk is as
  // long as the rows in view are deep, whatever the tree holds.
  const pathTo = (parent: string | null): string[] => {
    const path: string[] = [];
    for (let at = parent; at !== null && path.length <= folders.size;) {
      path.push(at);
      const up = folders.get(at)?.folderId;
      at = up !== undefined && folders.has(up) ? up : null;
    }
    return path.reverse();
  };
  for (const entry of drawn) {
    const { row } = entry;
    if (row.kind !== "folder" && row.kind !== "document") continue;
    const path = pathTo(row.parent);
    let kept = 0;
    while (kept < open.length && kept < path.length && open[kept]!.folder.id === path[kept]) kept++;
    open.length = kept;
    for (const id of path.slice(kept)) {
      const folder = folders.get(id);
      if (folder) enter(folder);
    }
    if (row.kind === "folder") {
      enter(row.folder);
      open.at(-1)!.content.push(entry);
    } else {
      (open.at(-1)?.content ?? top).push(entry);
    }
  }
  return top;
}

export interface DrawOptions {
  place(item: VirtualItem): RowPlace;
  showDiscardAll: boolean;
  onDiscardAll(): void;
  toggle(key: string): void;
}

/** The drawn rows: the tree's in the regions of their folders, each section's in its own region. */
export function DrawnRows({
  drawn,
  folders,
  options,
}: {
  drawn: readonly Drawn[];
  folders: ReadonlyMap<string, Folder>;
  options: DrawOptions;
}) {
  const { place, showDiscardAll, onDiscardAll, toggle } = options;
  const drawRow = ({ item, row }: Drawn): ReactNode => {
    switch (row.kind) {
      case "folder":
        return (
          <FolderHeader key={item.key} folder={row.folder} depth={row.depth} open={row.open} place={place(item)} />
        );
      case "document":
        return (
          <DocumentRow
            key={item.key}
            document={row.document}
            inTree
            guides={row.depth}
            {...(row.depth === 0 ? {} : { depth: row.depth - 1 })}
            place={place(item)}
          />
        );
      case "section":
        return (
          <SectionHeader
            key={item.key}
            row={row}
            place={place(item)}
            showDiscardAll={showDiscardAll}
            onDiscardAll={onDiscardAll}
            onToggle={() => toggle(row.key)}
          />
        );
      case "section-document":
        return (
          <DocumentRow
            key={item.key}
            document={row.document}
            depth={0}
            guides={1}
            draft={row.label === "Drafts"}
            place={place(item)}
          />
        );
    }
  };
  const drawRuns = (runs: ReadonlyArray<Drawn | FolderRun>): ReactNode[] =>
    runs.map((run) =>
      "folder" in run ? (
        <FolderSection key={run.key} folder={run.folder}>
          {drawRuns(run.content)}
        </FolderSection>
      ) : (
        drawRow(run)
      ),
    );
  const sectionRuns = (["Schema Connections", "Drafts"] as const).flatMap((label) => {
    const own = drawn.filter(
      ({ row }) => (row.kind === "section" || row.kind === "section-document") && row.label === label,
    );
    return own.length === 0 ? [] : [{ label, own }];
  });

  return (
    <>
      <div role="group" aria-label="Documents" data-testid="document-tree">
        {drawRuns(nestRuns(drawn, folders))}
      </div>
      {sectionRuns.map(({ label, own }) => (
        <section key={label} aria-label={label}>
          {own.map(drawRow)}
        </section>
      ))}
    </>
  );
}
