// The sidebar item being dragged, kept for the whole page: where a drop arrives without the
// drag data (the page-level fallback of the rows), this is what was dragged.

export interface SidebarDragItem {
  id: string;
  kind: "document" | "folder";
}

let current: SidebarDragItem | null = null;

export function sidebarDragItem(): SidebarDragItem | null {
  return current;
}

export function setSidebarDragItem(item: SidebarDragItem | null): void {
  current = item;
}
