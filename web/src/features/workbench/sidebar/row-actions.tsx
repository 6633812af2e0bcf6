// A document row's actions: the menu (rename, duplicate, move, delete), the keys that reach
// the same actions from the focused row or the open menu, and the question asked before a
// saved document's file is deleted.
import { EllipsisVertical } from "lucide-react";
import { useState, type KeyboardEvent } from "react";
import { SHORTCUTS } from "@/lib/shortcuts";
import { Button, Menu, MenuItem, MenuSeparator, PopoverContent, Tooltip } from "@/ui";
import { MoveToFolderMenu } from "./move-to-folder-menu";
import { useSidebar } from "./sidebar-context";

export function useRowActions(id: string, draft: boolean) {
  const { actions } = useSidebar();
  const [menuOpen, setMenuOpen] = useState(false);
  // Backspace on a focused row asks before a saved document's file goes; a click leaves the
  // row focused, so one stray key press would otherwise delete it.
  const [confirming, setConfirming] = useState(false);
  const remove = () => (draft ? actions.onDiscard(id) : actions.onDelete(id));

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

  return { menuOpen, setMenuOpen, confirming, setConfirming, remove, onKeyDown, onMenuKeyDown };
}

export type RowActions = ReturnType<typeof useRowActions>;

export interface DocumentActionsMenuProps {
  id: string;
  title: string;
  draft: boolean;
  /** Schema documents stay where they are: no "Move to folder". */
  movable: boolean;
  folderId: string | null;
  row: RowActions;
}

export function DocumentActionsMenu({ id, title, draft, movable, folderId, row }: DocumentActionsMenuProps) {
  const sidebar = useSidebar();
  const { actions } = sidebar;
  return (
    <Menu
      label={`Actions for ${title}`}
      open={row.menuOpen}
      onOpenChange={row.setMenuOpen}
      align="end"
      className="w-ui-context-menu"
      onKeyDown={row.onMenuKeyDown}
      trigger={
        <Tooltip content={`Document actions for ${title}`} suppressed={row.menuOpen}>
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
      {movable && (
        <MoveToFolderMenu
          folders={sidebar.folders}
          currentFolderId={folderId}
          onMove={(target) => actions.onMoveDocument(id, target ?? undefined)}
        />
      )}
      <MenuSeparator />
      <MenuItem danger shortcut={SHORTCUTS.deleteDocument} onSelect={row.remove}>
        {draft ? "Discard" : "Delete"}
      </MenuItem>
    </Menu>
  );
}

/** The question before a saved document's file is deleted, anchored at its row. */
export function DeleteConfirmation({ title, row }: { title: string; row: RowActions }) {
  const close = () => row.setConfirming(false);
  return (
    <PopoverContent
      align="end"
      sideOffset={4}
      role="alertdialog"
      aria-label={`Delete ${title}?`}
      className="flex w-ui-context-menu flex-col gap-ui-2 rounded-ui-lg border border-border bg-yorl-overlay p-ui-2 text-ui-sm shadow-popover outline-none"
    >
      <p className="text-ui-sm text-content-primary">Delete “{title}”? Its file is removed from the project.</p>
      <div className="flex justify-end gap-ui-1">
        <Button type="button" variant="ghost" size="sm" autoFocus onClick={close}>
          Cancel
        </Button>
        <Button
          type="button"
          variant="secondary"
          size="sm"
          onClick={() => {
            close();
            row.remove();
          }}
        >
          Delete
        </Button>
      </div>
    </PopoverContent>
  );
}
