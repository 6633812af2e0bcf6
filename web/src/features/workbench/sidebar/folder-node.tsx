// One folder of the tree and, below it, its content: a header that collapses it, counts what it
// holds and offers its menus, and a section that takes documents and folders dropped on it.
import { ChevronDown, EllipsisVertical, Folder as FolderIcon } from "lucide-react";
import { useState, type DragEvent, type ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Button, Collapsible, Menu, MenuItem, MenuSeparator, Tooltip } from "@/ui";
import { NewDocumentMenu } from "../palette/new-document-menu";
import { DocumentRow } from "./document-row";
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
  type TreeItem,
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

/** The collapsible content below a folder or section header, with its guide line at the depth. */
export function GuidedContent({
  expanded,
  depth,
  children,
}: {
  expanded: boolean;
  depth: number;
  children: ReactNode;
}) {
  return (
    <Collapsible open={expanded} orientation="vertical">
      <div className="relative">
        <span
          aria-hidden="true"
          className="pointer-events-none absolute bottom-ui-0 top-ui-0 w-px bg-border-subtle"
          style={{ left: `calc(var(--space-3-5) + ${depth} * var(--space-7))` }}
        />
        {children}
      </div>
    </Collapsible>
  );
}

export interface FolderNodeProps {
  folder: Folder;
  depth: number;
}

export function TreeItems({ items, depth }: { items: readonly TreeItem[]; depth: number | undefined }) {
  return items.map((item) =>
    item.kind === "folder" ? (
      <FolderNode key={item.id} folder={item.folder} depth={depth === undefined ? 0 : depth + 1} />
    ) : (
      <DocumentRow key={item.id} document={item.document} inTree {...(depth === undefined ? {} : { depth })} />
    ),
  );
}

export function FolderNode({ folder, depth }: FolderNodeProps) {
  const sidebar = useSidebar();
  const { actions, tree } = sidebar;
  const [expanded, setExpanded] = useState(true);
  const [menuOpen, setMenuOpen] = useState(false);
  const highlighted = sidebar.dropFolder === folder.id;
  const count = tree.countFolderDocuments(folder.id);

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
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        setMenuOpen(true);
      }}
    >
      <div
        draggable
        onDragStart={(event) => {
          event.stopPropagation();
          setSidebarDragItem({ id: folder.id, kind: "folder" });
          event.dataTransfer.effectAllowed = "move";
          event.dataTransfer.setData(FOLDER_DRAG_TYPE, folder.id);
        }}
        onDragEnd={() => setSidebarDragItem(null)}
        data-drop-highlight={highlighted ? "true" : undefined}
        className={mergeClassNames(
          "group flex items-center rounded-ui-md pr-ui-1",
          highlighted ? "bg-yorl-highlight outline outline-1 outline-action-brand" : "hover:bg-yorl-highlight",
        )}
      >
        <button
          type="button"
          aria-expanded={expanded}
          onClick={() => setExpanded((open) => !open)}
          style={{ paddingLeft: `calc(var(--space-2) + ${depth} * var(--space-7))` }}
          className="ui-focus-ring flex h-control-sm min-w-0 flex-1 items-center gap-ui-1-5 rounded-ui-md text-left text-ui-sm text-content-secondary"
        >
          <CollapseChevron expanded={expanded} />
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
          className={mergeClassNames(
            "hidden items-center group-hover:flex group-focus-within:flex",
            menuOpen && "flex",
          )}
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
      <GuidedContent expanded={expanded} depth={depth}>
        <TreeItems items={tree.children(folder.id)} depth={depth} />
      </GuidedContent>
    </section>
  );
}
