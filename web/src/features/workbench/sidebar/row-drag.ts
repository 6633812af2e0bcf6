// A document row's part in dragging: it carries its id (and the selection) when dragged and
// takes drops before or after itself, showing where the dragged document would land.
import { useEffect, useRef, useState, type DragEvent } from "react";
import type { DropPosition } from "../document-actions";
import { setSidebarDragItem, sidebarDragItem } from "./drag-item";
import { useSidebar } from "./sidebar-context";
import {
  DOCUMENT_DRAG_TYPE,
  DOCUMENTS_DRAG_TYPE,
  draggedDocumentIds,
  dropPositionAt,
  FOLDER_DRAG_TYPE,
  rowDrop,
} from "./tree";

function pointerPosition(row: HTMLElement, clientY: number): DropPosition {
  const box = row.getBoundingClientRect();
  return dropPositionAt(clientY - box.top, box.height);
}

function within(row: HTMLElement, x: number, y: number): boolean {
  const box = row.getBoundingClientRect();
  return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

export interface RowDragOptions {
  id: string;
  /** The row may be picked up. */
  draggable: boolean;
  /** The row takes drops before or after itself. */
  dropTarget: boolean;
}

export function useRowDrag({ id, draggable, dropTarget }: RowDragOptions) {
  const sidebar = useSidebar();
  const [indicator, setIndicator] = useState<DropPosition | null>(null);
  const rowRef = useRef<HTMLDivElement>(null);
  const reorder = (dragged: string, position: DropPosition) => sidebar.actions.onReorderDocument(dragged, id, position);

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

  return {
    rowRef,
    indicator,
    handlers: { draggable, onDragStart, onDragEnd, onDragOver, onDragLeave, onDrop },
  };
}
