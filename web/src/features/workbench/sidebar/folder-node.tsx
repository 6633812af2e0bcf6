// One folder of the tree: its header row, which collapses it, counts what it holds and offers its
// menus, and the region around its drawn rows that takes documents and folders dropped on them.
import { ChevronDown, EllipsisVertical, Folder as FolderIcon } from "lucide-react";
import { useState, type CSSProperties, type DragEvent, type FocusEvent, type ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Button, Menu, MenuItem, MenuSeparator, Tooltip } from "@/ui";
import { NewDocumentMenu } from "../palette/new-document-menu";
import { setSidebarDragItem } from "./drag-item";
import { MoveToFolderMenu } from "./move-to-folder-menu";
import { useSidebar } from "./sidebar-context";
import {
  DOCUMENT_DRAG_TYPE,
  DOCUMENTS_DRAG_TYPE,
  FOLDER_DRAG_TYPE,
  folderDrop,
  folderMoveChoices,
  type Folder,
} from "./tree";

export interface FolderMenuProps {
  folder: Folder;
  folders: readonly Folder[];
  open: boolean;
  onOpenChange(open: boolean): void;
  onMove(parentId: string | null): void;
  onRename(): void;
  onDelete(): void;
}

export function FolderMenu({ folder, folders, open, onOpenChange, onMove, onRename, onDelete }: FolderMenuProps) {
  return (
    <Menu
      label={`Actions for ${folder.name}`}
      open={open}
      onOpenChange={onOpenChange}
      align="end"
      className="w-ui-context-menu"
      trigger={
        <Tooltip content={`Folder actions for ${folder.name}`} suppressed={open}>
          <Button
            type="button"
            variant="ghost"
            size="icon"
            aria-label={`Folder actions for ${folder.name}`}
            className="size-control-xs"
          >
            <EllipsisVertical aria-hidden="true" className="size-ui-3-5" />
          </Button>
        </Tooltip>
      }
    >
      <MenuItem onSelect={onRename}>Rename</MenuItem>
      <MoveToFolderMenu
        folders={folderMoveChoices(folders, folder.id)}
        currentFolderId={
          folder.folderId !== undefined && folders.some((f) => f.id === folder.folderId) ? folder.folderId : null
        }
        onMove={onMove}
      />
      <MenuSeparator />
      <MenuItem danger onSelect={onDelete}>
        Delete
      </MenuItem>
    </Menu>
  );
}

/** The chevron of a collapsible header: down while open, turned a quarter left while closed. */
export function CollapseChevron({ expanded }: { expanded: boolean }) {
  return (
    <ChevronDown
      aria-hidden="true"
      className={mergeClassNames(
        "size-ui-3-5 shrink-0 transition-transform duration-ui-fast motion-reduce:transition-none",
        !expanded && "-rotate-90",
      )}
    />
  );
}

/** Where a drawn row stands in the list box, and what it tells the list when focused. */
export interface RowPlace {
  /** The row's index in the list, which keyboard navigation steps from. */
  index: number;
  className: string;
  style: CSSProperties;
  onFocus(event: FocusEvent): void;
}

/**
 * The guide lines of the folders around a row, one at each enclosing depth. Every row draws its
 * own share of them, so the lines run unbroken whichever rows are drawn.
 */
export function GuideLines({ levels }: { levels: number }) {
  return Array.from({ length: levels }, (_, depth) => (
    <span
      key={depth}
      aria-hidden="true"
      className="pointer-events-none absolute bottom-ui-0 top-ui-0 w-px bg-border-subtle"
      style={{ left: `calc(var(--space-3-5) + ${depth} * var(--space-7))` }}
    />
  ));
}

/**
 * The region of one folder, around whichever of its rows are drawn: it takes documents and
 * folders dropped on them. Rows are placed by the list box, not by the region.
 */
export function FolderSection({ folder, children }: { folder: Folder; children: ReactNode }) {
  const sidebar = useSidebar();
  const { actions } = sidebar;
  const highlighted = sidebar.dropFolder === folder.id;

  const onDragOver = (event: DragEvent) => {
    event.preventDefault();
    event.stopPropagation();
    event.dataTransfer.dropEffect = "move";
    sidebar.setDropFolder(folder.id);
  };
  const onDragLeave = (event: DragEvent<HTMLElement>) => {
    const next = event.relatedTarget;
    if (next instanceof Node && event.currentTarget.contains(next)) return;
    if (highlighted) sidebar.setDropFolder(null);
  };
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    event.stopPropagation();
    event.dataTransfer.dropEffect = "move";
    sidebar.setDropFolder(null);
    const drop = folderDrop(
      {
        document: event.dataTransfer.getData(DOCUMENT_DRAG_TYPE),
        documents: event.dataTransfer.getData(DOCUMENTS_DRAG_TYPE),
        folder: event.dataTransfer.getData(FOLDER_DRAG_TYPE),
      },
      folder.id,
      sidebar.selection,
      sidebar.folders,
    );
    if (drop.documents) {
      actions.onMoveDocuments(drop.documents, folder.id);
      sidebar.clearSelection();
    }
    if (drop.folder) actions.onMoveFolder(drop.folder, folder.id);
  };

  return (
    <section
      aria-label={folder.name}
      data-folder-id={folder.id}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      {children}
    </section>
  );
}

export interface FolderHeaderProps {
  folder: Folder;
  depth: number;
  open: boolean;
  place: RowPlace;
}

/** A folder's header row: collapses the folder, counts what it holds and offers its menus. */
export function FolderHeader({ folder, depth, open, place }: FolderHeaderProps) {
  const sidebar = useSidebar();
  const { actions, tree } = sidebar;
  const [menuOpen, setMenuOpen] = useState(false);
  const highlighted = sidebar.dropFolder === folder.id;
  const count = tree.countFolderDocuments(folder.id);

  return (
    <div
      draggable
      onDragStart={(event) => {
        event.stopPropagation();
        setSidebarDragItem({ id: folder.id, kind: "folder" });
        event.dataTransfer.effectAllowed = "move";
        event.dataTransfer.setData(FOLDER_DRAG_TYPE, folder.id);
      }}
      onDragEnd={() => setSidebarDragItem(null)}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        setMenuOpen(true);
      }}
      onFocus={place.onFocus}
      data-index={place.index}
      data-drop-highlight={highlighted ? "true" : undefined}
      style={place.style}
      className={mergeClassNames(
        place.className,
        "group flex items-center rounded-ui-md pr-ui-1",
        highlighted ? "bg-yorl-highlight outline outline-1 outline-action-brand" : "hover:bg-yorl-highlight",
      )}
    >
      <GuideLines levels={depth} />
      <button
        type="button"
        aria-expanded={open}
        data-tree-row=""
        onClick={() => sidebar.toggleFolder(folder.id)}
        style={{ paddingLeft: `calc(var(--space-2) + ${depth} * var(--space-7))` }}
        className="ui-focus-ring flex h-control-sm min-w-0 flex-1 items-center gap-ui-1-5 rounded-ui-md text-left text-ui-sm text-content-secondary"
      >
        <CollapseChevron expanded={open} />
        <FolderIcon aria-hidden="true" className="size-ui-4 shrink-0" />
        <span data-folder-name="" className="min-w-0 flex-1 truncate">
          {folder.name}
        </span>
      </button>
      <span
        className={mergeClassNames(
          "px-ui-1 font-code text-ui-2xs text-content-tertiary group-hover:hidden group-focus-within:hidden",
          menuOpen && "hidden",
        )}
      >
        {count}
      </span>
      <div
        className={mergeClassNames("hidden items-center group-hover:flex group-focus-within:flex", menuOpen && "flex")}
      >
        <NewDocumentMenu
          onNew={(kind, folderId) => actions.onNew(kind, folderId)}
          onNewFolder={(folderId) => actions.onNewFolder(folderId)}
          onNewExtension={(type, folderId) => actions.onNewExtension(type, folderId)}
          extensionTypes={actions.extensionTypes ?? []}
          folderId={folder.id}
        />
        <FolderMenu
          folder={folder}
          folders={sidebar.folders}
          open={menuOpen}
          onOpenChange={setMenuOpen}
          onMove={(parentId) => actions.onMoveFolder(folder.id, parentId ?? undefined)}
          onRename={() => actions.onRenameFolder(folder.id)}
          onDelete={() => actions.onDeleteFolder(folder.id)}
        />
      </div>
    </div>
  );
}
