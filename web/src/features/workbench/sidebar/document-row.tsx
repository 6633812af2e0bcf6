// One document of the sidebar: opens on click, pins on double click, carries its id (and the
// selection) when dragged, takes drops before or after itself, and has its actions menu.
import { EllipsisVertical } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent } from "react";
import { documentBadge, documentTitle, isRequestDocument, type WorkspaceDocument } from "@/model/workspace";
import { mergeClassNames } from "@/lib/class-names";
import { SHORTCUTS } from "@/lib/shortcuts";
import { Button, Menu, MenuItem, MenuSeparator, Popover, PopoverAnchor, PopoverContent, Tooltip } from "@/ui";
import type { DropPosition } from "../document-actions";
import { setSidebarDragItem, sidebarDragItem } from "./drag-item";
import { MoveToFolderMenu } from "./move-to-folder-menu";
import { useSidebar } from "./sidebar-context";
import {
  DOCUMENT_DRAG_TYPE,
  DOCUMENTS_DRAG_TYPE,
  draggedDocumentIds,
  dropPositionAt,
  FOLDER_DRAG_TYPE,
  rowDrop,
} from "./tree";

export interface DocumentRowProps {
  document: WorkspaceDocument;
  /** A row of the "Drafts" section. */
  draft?: boolean;
  /** Depth of the enclosing folder; absent at the root and in the flat sections. */
  depth?: number;
  /** Rows of the tree take part in the selection and in reordering; section rows do not. */
  inTree?: boolean;
}

const ROW_PADDING_ROOT = "var(--space-2)";
const rowPadding = (depth: number) => `calc(var(--space-7) + ${depth} * var(--space-7))`;

function pointerPosition(row: HTMLElement, clientY: number): DropPosition {
  const box = row.getBoundingClientRect();
  return dropPositionAt(clientY - box.top, box.height);
}

function within(row: HTMLElement, x: number, y: number): boolean {
  const box = row.getBoundingClientRect();
  return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

export function DocumentRow({ document, draft = false, depth, inTree = false }: DocumentRowProps) {
  const sidebar = useSidebar();
  const { actions } = sidebar;
  const [menuOpen, setMenuOpen] = useState(false);
  // Backspace on a focused row asks before a saved document's file goes; a click leaves the
  // row focused, so one stray key press would otherwise delete it.
  const [confirming, setConfirming] = useState(false);
  const [indicator, setIndicator] = useState<DropPosition | null>(null);
  const rowRef = useRef<HTMLDivElement>(null);
  const id = document.id;
  const title = documentTitle(document);
  const badge = documentBadge(document);
  const schema = document.kind === "schema";
  const draggable = !draft && !schema;
  const dropTarget = inTree && !draft && !schema;
  const active = sidebar.activeId === id;
  const selected = inTree && sidebar.selection.includes(id);
  const url = isRequestDocument(document) ? document.request.url : "";
  const folderId = sidebar.tree.parentOf(document);

  const remove = () => (draft ? actions.onDiscard(id) : actions.onDelete(id));
  const reorder = (dragged: string, position: DropPosition) => actions.onReorderDocument(dragged, id, position);

  // Drops that arrive at the page without passing a handler of the tree (the drag data may be
  // unreadable there) still land on the row under the pointer, from the page-wide drag record.
  const fallback = useRef({ dropTarget, reorder });
  fallback.current = { dropTarget, reorder };
  useEffect(() => {
    const over = (event: globalThis.DragEvent) => {
      const row = rowRef.current;
      const item = sidebarDragItem();
      if (!row || !item || item.id === id || !fallback.current.dropTarget) return;
      if (!within(row, event.clientX, event.clientY)) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = "move";
      const position = pointerPosition(row, event.clientY);
      if (event.type === "drop") {
        setSidebarDragItem(null);
        setIndicator(null);
        fallback.current.reorder(item.id, position);
      } else {
        setIndicator(position);
      }
    };
    const end = () => setIndicator(null);
    window.document.addEventListener("dragover", over);
    window.document.addEventListener("drop", over);
    window.document.addEventListener("dragend", end);
    return () => {
      window.document.removeEventListener("dragover", over);
      window.document.removeEventListener("drop", over);
      window.document.removeEventListener("dragend", end);
    };
  }, [id]);

  const onDragStart = (event: DragEvent) => {
    if (!draggable) return;
    event.stopPropagation();
    setSidebarDragItem({ id, kind: "document" });
    event.dataTransfer.effectAllowed = "move";
    event.dataTransfer.setData(DOCUMENT_DRAG_TYPE, id);
    event.dataTransfer.setData(DOCUMENTS_DRAG_TYPE, JSON.stringify(draggedDocumentIds(id, sidebar.selection)));
  };
  const onDragEnd = () => {
    setSidebarDragItem(null);
    setIndicator(null);
  };
  const onDragOver = (event: DragEvent<HTMLDivElement>) => {
    if (!dropTarget) return;
    event.preventDefault();
    event.stopPropagation();
    event.dataTransfer.dropEffect = "move";
    sidebar.setDropFolder(null);
    setIndicator(pointerPosition(event.currentTarget, event.clientY));
  };
  const onDragLeave = (event: DragEvent<HTMLDivElement>) => {
    const next = event.relatedTarget;
    if (next instanceof Node && event.currentTarget.contains(next)) return;
    setIndicator(null);
  };
  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    if (!dropTarget) return;
    const position = indicator ?? pointerPosition(event.currentTarget, event.clientY);
    const drop = rowDrop(
      {
        document: event.dataTransfer.getData(DOCUMENT_DRAG_TYPE),
        folder: event.dataTransfer.getData(FOLDER_DRAG_TYPE),
      },
      id,
      position,
    );
    setIndicator(null);
    // Nothing readable, or the row onto itself: the enclosing folder takes the drop.
    if (!drop) return;
    event.preventDefault();
    event.stopPropagation();
    reorder(drop.dragged, drop.position);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const mod = event.metaKey || event.ctrlKey;
    const key = event.key.toLowerCase();
    if (mod && (key === "r" || key === "d")) {
      // Kept from the application-wide bindings (and from the browser's reload).
      event.preventDefault();
      event.stopPropagation();
      if (key === "r") actions.onRename(id);
      else actions.onDuplicate(id);
    } else if (!mod && (event.key === "Backspace" || event.key === "Delete")) {
      event.preventDefault();
      if (draft) {
        remove();
        return;
      }
      setConfirming(true);
    }
  };

  const onMenuKeyDown = (event: KeyboardEvent) => {
    const mod = event.metaKey || event.ctrlKey;
    const key = event.key.toLowerCase();
    if (mod && !event.altKey && !event.shiftKey && (key === "r" || key === "d")) {
      event.preventDefault();
      event.stopPropagation();
      setMenuOpen(false);
      if (key === "r") actions.onRename(id);
      else actions.onDuplicate(id);
    } else if ((event.key === "Backspace" || event.key === "Delete") && !mod && !event.altKey && !event.shiftKey) {
      event.preventDefault();
      event.stopPropagation();
      setMenuOpen(false);
      remove();
    }
  };

  const closeConfirm = () => setConfirming(false);
  return (
    <Popover open={confirming} onOpenChange={setConfirming}>
      <PopoverAnchor asChild>
        <div
          ref={rowRef}
          data-sidebar-document-id={id}
          data-saved={document.saved}
          data-selected={selected ? "true" : undefined}
          draggable={draggable}
          onDragStart={onDragStart}
          onDragEnd={onDragEnd}
          onDragOver={onDragOver}
          onDragLeave={onDragLeave}
          onDrop={onDrop}
          onContextMenu={(event) => {
            event.preventDefault();
            event.stopPropagation();
            setMenuOpen(true);
          }}
          className={mergeClassNames(
            "group relative flex items-center rounded-ui-md hover:bg-yorl-highlight",
            (active || selected) && "bg-yorl-highlight",
          )}
        >
          <Tooltip
            content={isRequestDocument(document) && url !== "" ? url : title}
            suppressed={menuOpen || confirming}
          >
            <button
              type="button"
              aria-current={active ? "page" : undefined}
              draggable={draggable}
              onClick={(event) => {
                if (inTree) sidebar.select(id, event.shiftKey);
                if (!inTree || !event.shiftKey) actions.onOpen(id);
              }}
              onDoubleClick={() => actions.onPin(id)}
              onKeyDown={onKeyDown}
              style={{ paddingLeft: depth === undefined ? ROW_PADDING_ROOT : rowPadding(depth) }}
              className={mergeClassNames(
                "ui-focus-ring flex h-control-sm min-w-0 flex-1 items-center gap-ui-2 rounded-ui-md pr-ui-1 text-left text-ui-sm",
                active ? "text-content-primary" : "text-content-secondary",
              )}
            >
              <span
                className={mergeClassNames(
                  "ui-document-method w-ui-10 shrink-0 font-code text-ui-2xs",
                  badge.className,
                )}
              >
                {badge.label}
              </span>
              <span data-document-name="" className="min-w-0 flex-1 truncate">
                {title}
              </span>
            </button>
          </Tooltip>
          <Menu
            label={`Actions for ${title}`}
            open={menuOpen}
            onOpenChange={setMenuOpen}
            align="end"
            className="w-ui-context-menu"
            onKeyDown={onMenuKeyDown}
            trigger={
              <Tooltip content={`Document actions for ${title}`} suppressed={menuOpen}>
                <Button
                  type="button"
                  variant="ghost"
                  size="icon"
                  aria-label={`Document actions for ${title}`}
                  className="size-control-xs opacity-ui-hidden group-hover:opacity-ui-visible focus-visible:opacity-ui-visible group-focus-within:opacity-ui-visible"
                >
                  <EllipsisVertical aria-hidden="true" className="size-ui-3-5" />
                </Button>
              </Tooltip>
            }
          >
            <MenuItem shortcut={SHORTCUTS.renameDocument} onSelect={() => actions.onRename(id)}>
              Rename
            </MenuItem>
            <MenuItem shortcut={SHORTCUTS.duplicateDocument} onSelect={() => actions.onDuplicate(id)}>
              Duplicate
            </MenuItem>
            {!schema && (
              <MoveToFolderMenu
                folders={sidebar.folders}
                currentFolderId={folderId}
                onMove={(target) => actions.onMoveDocument(id, target ?? undefined)}
              />
            )}
            <MenuSeparator />
            <MenuItem danger shortcut={SHORTCUTS.deleteDocument} onSelect={remove}>
              {draft ? "Discard" : "Delete"}
            </MenuItem>
          </Menu>
          {indicator && (
            <span
              aria-hidden="true"
              data-drop-indicator={indicator}
              className={mergeClassNames(
                "pointer-events-none absolute left-ui-2 right-ui-0 h-px bg-action-brand",
                indicator === "before" ? "top-ui-0" : "bottom-ui-0",
              )}
            />
          )}
        </div>
      </PopoverAnchor>
      <PopoverContent
        align="end"
        sideOffset={4}
        role="alertdialog"
        aria-label={`Delete ${title}?`}
        className="flex w-ui-context-menu flex-col gap-ui-2 rounded-ui-lg border border-border bg-yorl-overlay p-ui-2 text-ui-sm shadow-popover outline-none"
      >
        <p className="text-ui-sm text-content-primary">Delete “{title}”? Its file is removed from the project.</p>
        <div className="flex justify-end gap-ui-1">
          <Button type="button" variant="ghost" size="sm" autoFocus onClick={closeConfirm}>
            Cancel
          </Button>
          <Button
            type="button"
            variant="secondary"
            size="sm"
            onClick={() => {
              closeConfirm();
              remove();
            }}
          >
            Delete
          </Button>
        </div>
      </PopoverContent>
    </Popover>
  );
}
