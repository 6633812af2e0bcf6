// The plus button beside the tab bar and the sidebar lists: one click makes a request of the
// default kind, or its menu offers every kind of document and a folder.
import { Blocks, FileCodeCorner, FolderPlus, Network, Plus, Waypoints, type LucideIcon } from "lucide-react";
import { useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { Button, Menu, MenuItem, Tooltip } from "@/ui";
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

  const buttonRef = useRef<HTMLButtonElement>(null);
  // With a default kind a click creates at once; the menu is for the right button.
  const onClick = defaultKind ? () => onNew(defaultKind, folderId) : undefined;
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

  const button = (
    <Button
      ref={buttonRef}
      type="button"
      variant="ghost"
      size="icon"
      aria-label={label}
      // The tab bar's button keeps its hint in the title; the menu opens on the right button there,
      // after the web view has put its own tooltip away.
      title={defaultKind ? title : undefined}
      aria-haspopup="menu"
      aria-expanded={open}
      onClick={onClick}
      onContextMenu={onContextMenu}
      onKeyDown={defaultKind ? onKeyDown : undefined}
    >
      <Plus aria-hidden="true" className="size-ui-4" />
    </Button>
  );

  const items = entries.map((entry) => {
    const Icon = entry.icon;
    return (
      <MenuItem
        key={entry.key}
        icon={<Icon aria-hidden="true" className={`size-ui-4 ${entry.iconClass}`} />}
        onSelect={entry.choose}
      >
        {entry.label}
      </MenuItem>
    );
  });
  const menu = {
    label: "New document type",
    open,
    onOpenChange: setOpen,
    align: "end",
    className: "min-w-ui-workspace-menu",
  } as const;

  if (!defaultKind) {
    return (
      <Menu
        {...menu}
        trigger={
          <Tooltip content={title} suppressed={open}>
            {button}
          </Tooltip>
        }
      >
        {items}
      </Menu>
    );
  }
  return (
    <span className="relative inline-flex">
      {button}
      <Menu {...menu} returnFocus={buttonRef}>
        {items}
      </Menu>
    </span>
  );
}
