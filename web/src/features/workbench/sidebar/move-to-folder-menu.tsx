// "Move to…" inside a document's or a folder's menu: a flat sub-menu of the root and the folders
// offered, the current place disabled.
import { ChevronRight } from "lucide-react";
import { useState } from "react";
import { Popover, PopoverContent, PopoverTrigger } from "@/ui";
import { CONTEXT_MENU_PANEL, MenuItem } from "./menu-item";
import type { Folder } from "./tree";

export interface MoveToFolderMenuProps {
  folders: readonly Folder[];
  /** Null at the root. */
  currentFolderId: string | null;
  onMove(folderId: string | null): void;
  /** Closes the menu that holds this entry. */
  closeMenu(): void;
}

export function MoveToFolderMenu({ folders, currentFolderId, onMove, closeMenu }: MoveToFolderMenuProps) {
  const [open, setOpen] = useState(false);
  const choose = (folderId: string | null) => {
    setOpen(false);
    closeMenu();
    onMove(folderId);
  };
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <button
          type="button"
          role="menuitem"
          aria-haspopup="menu"
          aria-expanded={open}
          onClick={(event) => {
            // Opens, never toggles: the pointer passing over it may have opened it already.
            event.preventDefault();
            setOpen(true);
          }}
          onPointerEnter={() => setOpen(true)}
          className="ui-focus-ring flex w-full items-center gap-ui-2 rounded-ui-md px-ui-2 py-ui-1-5 text-left text-content-secondary hover:bg-yorl-highlight hover:text-content-primary"
        >
          <span className="min-w-0 flex-1 truncate">Move to…</span>
          <ChevronRight aria-hidden="true" className="size-ui-4" />
        </button>
      </PopoverTrigger>
      <PopoverContent
        side="right"
        align="start"
        sideOffset={4}
        role="menu"
        aria-label="Move to folder"
        className={`${CONTEXT_MENU_PANEL} max-h-(--radix-popover-content-available-height) overflow-y-auto`}
      >
        <MenuItem close={() => undefined} disabled={currentFolderId === null} onSelect={() => choose(null)}>
          Root
        </MenuItem>
        {folders.map((folder) => (
          <MenuItem
            key={folder.id}
            close={() => undefined}
            disabled={folder.id === currentFolderId}
            onSelect={() => choose(folder.id)}
          >
            {folder.name}
          </MenuItem>
        ))}
      </PopoverContent>
    </Popover>
  );
}
