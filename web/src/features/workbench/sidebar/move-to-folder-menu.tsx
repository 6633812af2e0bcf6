// "Move to…" inside a document's or a folder's menu: a flat sub-menu of the root and the folders
// offered, the current place disabled.
import { MenuItem, SubMenu } from "@/ui";
import type { Folder } from "./tree";

export interface MoveToFolderMenuProps {
  folders: readonly Folder[];
  /** Null at the root. */
  currentFolderId: string | null;
  onMove(folderId: string | null): void;
}

export function MoveToFolderMenu({ folders, currentFolderId, onMove }: MoveToFolderMenuProps) {
  return (
    <SubMenu label="Move to…" menuLabel="Move to folder" className="w-ui-context-menu">
      <MenuItem disabled={currentFolderId === null} onSelect={() => onMove(null)}>
        Root
      </MenuItem>
      {folders.map((folder) => (
        <MenuItem key={folder.id} disabled={folder.id === currentFolderId} onSelect={() => onMove(folder.id)}>
          {folder.name}
        </MenuItem>
      ))}
    </SubMenu>
  );
}
