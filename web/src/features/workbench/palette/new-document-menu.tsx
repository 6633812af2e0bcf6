// The plus button beside the tab bar and the sidebar lists: one click makes a request of the
// default kind, or its menu offers every kind of document and a folder.
import { Blocks, FileCodeCorner, FolderPlus, Network, Plus, Waypoints, type LucideIcon } from "lucide-react";
import { useState, type KeyboardEvent, type MouseEvent } from "react";
import { Button, Popover, PopoverContent, PopoverTrigger } from "@/ui";
import type { NewDocumentKind } from "../document-actions";

export interface NewDocumentType {
  extensionType: string;
  label: string;
}

export interface NewDocumentMenuProps {
  onNew: (kind: NewDocumentKind, folderId?: string) => void;
  onNewFolder?: (folderId?: string) => void;
  defaultKind?: "http" | "graphql";
  folderId?: string;
  extensionTypes?: readonly NewDocumentType[];
  onNewExtension?: (extensionType: string, folderId?: string) => void;
}

export function kindLabel(kind: "http" | "graphql"): string {
  return kind === "graphql" ? "GraphQL" : "HTTP";
}

interface MenuEntry {
  key: string;
  label: string;
  icon: LucideIcon;
  iconClass: string;
  choose: () => void;
}

export function NewDocumentMenu({
  onNew,
  onNewFolder,
  defaultKind,
  folderId,
  extensionTypes = [],
  onNewExtension,
}: NewDocumentMenuProps) {
  const [open, setOpen] = useState(false);
  const label = defaultKind ? `New ${kindLabel(defaultKind)} request` : "Create document";
  const title = defaultKind ? `${label} · right-click to choose type` : label;

  const entries: MenuEntry[] = [
    {
      key: "http",
      label: "HTTP request",
      icon: FileCodeCorner,
      iconClass: "text-action-brand",
      choose: () => onNew("http", folderId),
    },
    {
      key: "graphql",
      label: "GraphQL request",
      icon: Network,
      iconClass: "text-action-graphql",
      choose: () => onNew("graphql", folderId),
    },
  ];
  if (folderId === undefined) {
    entries.push({
      key: "schema",
      label: "GraphQL schema",
      icon: Waypoints,
      iconClass: "text-action-graphql",
      choose: () => onNew("schema", folderId),
    });
  }
  for (const type of extensionTypes) {
    entries.push({
      key: `extension:${type.extensionType}`,
      label: type.label,
      icon: Blocks,
      iconClass: "text-action-brand",
      choose: () => onNewExtension?.(type.extensionType, folderId),
    });
  }
  if (onNewFolder) {
    entries.push({
      key: "folder",
      label: "Folder",
      icon: FolderPlus,
      iconClass: "text-content-secondary",
      choose: () => onNewFolder(folderId),
    });
  }

  const onClick = (event: MouseEvent<HTMLButtonElement>) => {
    if (!defaultKind) return;
    // With a default kind a click creates at once; the menu is for the right button.
    event.preventDefault();
    onNew(defaultKind, folderId);
  };
  const onContextMenu = (event: MouseEvent<HTMLButtonElement>) => {
    event.preventDefault();
    setOpen(true);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.key === "ArrowDown" || event.key === "ContextMenu") {
      event.preventDefault();
      setOpen(true);
    }
  };

  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button
          type="button"
          variant="ghost"
          size="icon"
          aria-label={label}
          title={title}
          aria-haspopup="menu"
          aria-expanded={open}
          onClick={onClick}
          onContextMenu={onContextMenu}
          onKeyDown={onKeyDown}
        >
          <Plus aria-hidden="true" className="size-ui-4" />
        </Button>
      </PopoverTrigger>
      <PopoverContent
        align="end"
        role="menu"
        aria-label="New document type"
        className="min-w-ui-workspace-menu rounded-ui-lg border border-border bg-yorl-overlay p-ui-1 shadow-popover"
      >
        {entries.map((entry) => {
          const Icon = entry.icon;
          return (
            <button
              key={entry.key}
              type="button"
              role="menuitem"
              className="ui-focus-ring flex w-full items-center gap-ui-2 rounded-ui-md px-ui-2 py-ui-1-5 text-left text-ui-sm text-content-secondary hover:bg-yorl-highlight hover:text-content-primary"
              onClick={() => {
                setOpen(false);
                entry.choose();
              }}
            >
              <Icon aria-hidden="true" className={`size-ui-4 ${entry.iconClass}`} />
              {entry.label}
            </button>
          );
        })}
      </PopoverContent>
    </Popover>
  );
}
