// What every row and folder of one mounted sidebar shares: the callbacks of the shell, the
// listed tree, and the view state that lives in the sidebar (selection, highlighted folder).
import { createContext, useContext } from "react";
import type { DocumentTypeRecord } from "@/features/extensions";
import type { Workspace } from "@/model/workspace";
import type { DropPosition, NewDocumentKind } from "../document-actions";
import type { Folder, SidebarTree } from "./tree";

export interface DocumentSidebarProps {
  workspace: Workspace;
  extensionTypes?: readonly DocumentTypeRecord[];
  onOpen(id: string): void;
  onPin(id: string): void;
  onNew(kind?: NewDocumentKind, folderId?: string): void;
  onNewExtension(type: string, folderId?: string): void;
  onNewFolder(parentId?: string): void;
  onDuplicate(id: string): void;
  onDiscard(id: string): void;
  onDiscardAll(): void;
  onDelete(id: string): void;
  onRename(id: string): void;
  onMoveDocument(id: string, folderId?: string): void;
  onMoveDocuments(ids: readonly string[], folderId?: string): void;
  onReorderDocument(draggedId: string, targetId: string, position: DropPosition): void;
  onMoveFolder(id: string, parentId?: string): void;
  onRenameFolder(id: string): void;
  onDeleteFolder(id: string): void;
  onOpenFolder(): void;
}

export interface SidebarContextValue {
  actions: DocumentSidebarProps;
  tree: SidebarTree;
  folders: readonly Folder[];
  /** The document marked active; none while a workspace tab is shown. */
  activeId: string | null;
  selection: readonly string[];
  select(id: string, shift: boolean): void;
  clearSelection(): void;
  /** Opens a collapsed folder, collapses an open one. */
  toggleFolder(id: string): void;
  /** The folder that a drag is over, shown highlighted. */
  dropFolder: string | null;
  setDropFolder(id: string | null): void;
}

export const SidebarContext = createContext<SidebarContextValue | null>(null);

export function useSidebar(): SidebarContextValue {
  const value = useContext(SidebarContext);
  if (!value) throw new Error("A sidebar row is rendered outside the document sidebar");
  return value;
}
