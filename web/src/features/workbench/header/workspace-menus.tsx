// The header's two selectors: the workspace menu (switch, create or import a workspace, open
// its settings) and the environment menu (pick, create or edit an environment).
import {
  Check,
  ChevronDown,
  ChevronRight,
  Earth,
  FileInput,
  FilePlusCorner,
  Layers,
  Plus,
  Settings2,
} from "lucide-react";
import type { LucideIcon } from "lucide-react";
import { useRef, useState, type ComponentPropsWithoutRef, type ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { SHORTCUTS } from "@/lib/shortcuts";
import type { Workspace, WorkspaceStore } from "@/model/workspace";
import { Button, Menu, MenuItem, Popover, PopoverContent, PopoverTrigger, ShortcutHint, Tooltip } from "@/ui";

const MENU = "rounded-ui-lg border border-border bg-yorl-overlay p-ui-1 shadow-popover";
const ITEM =
  "ui-focus-ring flex w-full items-center gap-ui-2 rounded-ui-md px-ui-2 py-ui-1-5 text-left text-ui-sm text-content-secondary hover:bg-yorl-highlight hover:text-content-primary";

/** A menu entry that closes its menu before it calls back. */
function MenuAction({
  icon: Icon,
  close,
  run,
  children,
}: {
  icon: LucideIcon;
  close: () => void;
  run: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={ITEM}
      onClick={() => {
        close();
        run();
      }}
    >
      <Icon aria-hidden="true" className="size-ui-4" />
      {children}
    </button>
  );
}

function Choice({
  active,
  onClick,
  children,
  ...rest
}: { active: boolean; onClick: () => void; children: ReactNode } & ComponentPropsWithoutRef<"button">) {
  return (
    <button type="button" aria-pressed={active} className={ITEM} onClick={onClick} {...rest}>
      <Check aria-hidden="true" className={mergeClassNames("size-ui-4 shrink-0", !active && "invisible")} />
      <span className="min-w-0 break-words">{children}</span>
    </button>
  );
}

/** The workspace menu and the "New workspace" submenu inside it, which closes with it. */
function useWorkspaceMenuState() {
  const [open, setOpen] = useState(false);
  const [newMenu, setNewMenuState] = useState(false);
  // Read by the press that follows a hover at once, before the hover's render.
  const newMenuOpen = useRef(false);
  const setNewMenu = (next: boolean) => {
    newMenuOpen.current = next;
    setNewMenuState(next);
  };
  const close = () => {
    setOpen(false);
    setNewMenu(false);
  };
  const onOpenChange = (next: boolean) => (next ? setOpen(true) : close());
  return { open, onOpenChange, close, newMenu, newMenuOpen, setNewMenu };
}

export interface WorkspaceMenuProps {
  store: WorkspaceStore;
  workspace: Workspace;
  onWorkspace(workspaceId: string): void;
  onNewWorkspace(): void;
  onImportWorkspace(): void;
  onRequestSettings(): void;
}

type WorkspaceMenuState = ReturnType<typeof useWorkspaceMenuState>;

function NewWorkspaceMenu({ menu, props }: { menu: WorkspaceMenuState; props: WorkspaceMenuProps }) {
  return (
    <Menu
      label="New workspace options"
      open={menu.newMenu}
      onOpenChange={menu.setNewMenu}
      side="right"
      className="w-ui-workspace-menu"
      trigger={
        <button
          type="button"
          className={ITEM}
          // Opens, never toggles: the pointer passing over it may have opened it already.
          onPointerDown={(event) => {
            if (menu.newMenuOpen.current) event.preventDefault();
          }}
          onPointerEnter={() => menu.setNewMenu(true)}
        >
          <Plus aria-hidden="true" className="size-ui-4" />
          <span className="flex-1">New workspace</span>
          <ChevronRight aria-hidden="true" className="size-ui-3" />
        </button>
      }
    >
      <MenuItem
        icon={<FilePlusCorner aria-hidden="true" className="size-ui-4" />}
        onSelect={() => {
          menu.close();
          props.onNewWorkspace();
        }}
      >
        New empty
      </MenuItem>
      <MenuItem
        icon={<FileInput aria-hidden="true" className="size-ui-4" />}
        onSelect={() => {
          menu.close();
          props.onImportWorkspace();
        }}
      >
        Import
      </MenuItem>
    </Menu>
  );
}

export function WorkspaceMenu(props: WorkspaceMenuProps) {
  const { store, workspace } = props;
  const menu = useWorkspaceMenuState();
  return (
    <Popover open={menu.open} onOpenChange={menu.onOpenChange}>
      <PopoverTrigger asChild>
        <Tooltip content={workspace.name} suppressed={menu.open}>
          <Button
            type="button"
            variant="ghost"
            size="sm"
            aria-label="Select workspace"
            className="min-w-0 justify-start"
          >
            <Layers aria-hidden="true" className="size-ui-4 text-action-brand" />
            <span className="truncate">{workspace.name}</span>
            <ChevronDown aria-hidden="true" className="size-ui-3" />
          </Button>
        </Tooltip>
      </PopoverTrigger>
      <PopoverContent
        align="start"
        aria-label="Workspaces"
        onOpenAutoFocus={(event) => event.preventDefault()}
        className={mergeClassNames("ui-workspace-menu", MENU)}
      >
        <NewWorkspaceMenu menu={menu} props={props} />
        <div
          className="my-ui-1 max-h-ui-variable-list overflow-y-auto border-y border-border-subtle py-ui-1"
          onPointerEnter={() => menu.setNewMenu(false)}
        >
          {store.workspaces.map((item) => (
            <Choice
              key={item.id}
              data-workspace-id={item.id}
              active={item.id === workspace.id}
              onClick={() => {
                menu.close();
                props.onWorkspace(item.id);
              }}
            >
              {item.name}
            </Choice>
          ))}
        </div>
        <MenuAction icon={Settings2} close={menu.close} run={props.onRequestSettings}>
          Workspace settings
        </MenuAction>
      </PopoverContent>
    </Popover>
  );
}

export interface EnvironmentMenuProps {
  workspace: Workspace;
  onEnvironment(environmentId: string | null): void;
  onNewEnvironment(): void;
  onEditEnvironment(): void;
}

export function EnvironmentMenu({ workspace, ...props }: EnvironmentMenuProps) {
  const [open, setOpen] = useState(false);
  const close = () => setOpen(false);
  const environment = workspace.environments.find((e) => e.id === workspace.activeEnvironmentId);
  const environmentName = environment ? environment.name : "No environment";
  const choose = (environmentId: string | null) => {
    setOpen(false);
    props.onEnvironment(environmentId);
  };
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Tooltip content={environmentName} suppressed={open}>
          <Button
            type="button"
            variant="ghost"
            size="sm"
            aria-label="Select environment"
            className="min-w-0 max-w-ui-environment-selector justify-start"
          >
            <Earth
              aria-hidden="true"
              data-active={environment !== undefined}
              className={mergeClassNames("size-ui-4", environment ? "text-action-brand" : "text-content-tertiary")}
            />
            <span className="truncate">{environmentName}</span>
          </Button>
        </Tooltip>
      </PopoverTrigger>
      <PopoverContent align="start" aria-label="Environments" className={mergeClassNames("ui-workspace-menu", MENU)}>
        <Choice active={environment === undefined} onClick={() => choose(null)}>
          No environment
        </Choice>
        <div className="max-h-ui-variable-list overflow-y-auto">
          {workspace.environments.map((item) => (
            <Choice
              key={item.id}
              data-environment-id={item.id}
              active={item.id === workspace.activeEnvironmentId}
              onClick={() => choose(item.id)}
            >
              {item.name}
            </Choice>
          ))}
        </div>
        <div className="mt-ui-1 border-t border-border-subtle pt-ui-1">
          <MenuAction icon={Plus} close={close} run={props.onNewEnvironment}>
            New environment
          </MenuAction>
          {environment && (
            <MenuAction icon={Settings2} close={close} run={props.onEditEnvironment}>
              <span className="flex-1">Edit environment</span>
              <ShortcutHint keys={SHORTCUTS.editEnvironment.keys} plain />
            </MenuAction>
          )}
        </div>
      </PopoverContent>
    </Popover>
  );
}
