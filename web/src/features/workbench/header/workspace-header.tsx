// The title-bar row: workspace and environment selectors, the variables and cookies buttons,
// the palette button and the layout switcher. Empty header space moves the window.
import {
  Braces,
  Check,
  ChevronDown,
  ChevronRight,
  Cookie,
  Earth,
  FileInput,
  FilePlusCorner,
  Layers,
  Plus,
  Search,
  Settings2,
  type LucideIcon,
} from "lucide-react";
import {
  useRef,
  useState,
  useSyncExternalStore,
  type ComponentPropsWithoutRef,
  type MouseEvent,
  type ReactNode,
} from "react";
import { useApplicationServices } from "@/app/services-context";
import { mergeClassNames } from "@/lib/class-names";
import { SHORTCUTS } from "@/lib/shortcuts";
import type { WorkspaceCookieJar } from "@/features/requests";
import { documentTitle, type Workspace, type WorkspaceStore } from "@/model/workspace";
import { Button, Menu, MenuItem, Popover, PopoverContent, PopoverTrigger, ShortcutHint, Tooltip } from "@/ui";
import { ViewSwitcher, type LayoutMode } from "../layout/layout-modes";

/** Marks the elements on which a press moves the window and a double click maximises it. */
export const DRAG_REGION = "data-window-drag-region";

export interface WorkspaceHeaderProps {
  store: WorkspaceStore;
  workspace: Workspace;
  cookieJar: Pick<WorkspaceCookieJar, "subscribe" | "getVersion" | "list">;
  cookiesActive: boolean;
  settingsActive: boolean;
  variablesActive: boolean;
  onWorkspace(workspaceId: string): void;
  onNewWorkspace(): void;
  onImportWorkspace(): void;
  onRequestSettings(): void;
  onEnvironment(environmentId: string | null): void;
  onNewEnvironment(): void;
  onEditEnvironment(): void;
  onVariables(): void;
  onCookies(): void;
  onPalette(): void;
  onView(view: LayoutMode): void;
}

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

/** A press on the marked element itself (not on a control inside it) drags; a double click maximises. */
function useWindowDrag() {
  const { lifecycle } = useApplicationServices();
  const onMouseDown = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0 || !(event.target instanceof HTMLElement) || !event.target.hasAttribute(DRAG_REGION)) return;
    if (event.detail >= 2) {
      // Failure leaves the window as it is; there is nothing more to tell the user.
      void lifecycle.toggleMaximize?.().catch(() => {});
      return;
    }
    void lifecycle.startDragging?.().catch(() => {});
  };
  return { onMouseDown };
}

export function WorkspaceHeader(props: WorkspaceHeaderProps) {
  const { store, workspace, cookieJar, cookiesActive, settingsActive, variablesActive } = props;
  const [workspaceMenu, setWorkspaceMenu] = useState(false);
  const [newMenu, setNewMenuState] = useState(false);
  // Read by the press that follows a hover at once, before the hover's render.
  const newMenuOpen = useRef(false);
  const setNewMenu = (open: boolean) => {
    newMenuOpen.current = open;
    setNewMenuState(open);
  };
  const [environmentMenu, setEnvironmentMenu] = useState(false);
  const drag = useWindowDrag();
  useSyncExternalStore(cookieJar.subscribe, cookieJar.getVersion);
  const cookieCount = cookieJar.list().length;
  const environment = workspace.environments.find((e) => e.id === workspace.activeEnvironmentId);
  const activeDocument = workspace.documents.find((d) => d.id === workspace.ui.activeDocumentId);
  const paletteText = settingsActive
    ? "Workspace settings"
    : variablesActive
      ? "Variables"
      : cookiesActive
        ? "Cookies"
        : activeDocument
          ? documentTitle(activeDocument)
          : "Search documents and commands";

  const closeWorkspaceMenu = () => {
    setWorkspaceMenu(false);
    setNewMenu(false);
  };
  const closeEnvironmentMenu = () => setEnvironmentMenu(false);
  const environmentName = environment ? environment.name : "No environment";

  return (
    <header
      {...{ [DRAG_REGION]: "" }}
      onMouseDown={drag.onMouseDown}
      className="ui-workspace-header h-ui-titlebar w-full shrink-0 items-center border-b border-border-subtle bg-yorl-base pl-ui-traffic-lights"
    >
      <div {...{ [DRAG_REGION]: "" }} className="ui-workspace-controls grid min-w-0 items-center px-ui-2">
        <Popover open={workspaceMenu} onOpenChange={(open) => (open ? setWorkspaceMenu(true) : closeWorkspaceMenu())}>
          <PopoverTrigger asChild>
            <Tooltip content={workspace.name} suppressed={workspaceMenu}>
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
            <Menu
              label="New workspace options"
              open={newMenu}
              onOpenChange={setNewMenu}
              side="right"
              className="w-ui-workspace-menu"
              trigger={
                <button
                  type="button"
                  className={ITEM}
                  // Opens, never toggles: the pointer passing over it may have opened it already.
                  onPointerDown={(event) => {
                    if (newMenuOpen.current) event.preventDefault();
                  }}
                  onPointerEnter={() => setNewMenu(true)}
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
                  closeWorkspaceMenu();
                  props.onNewWorkspace();
                }}
              >
                New empty
              </MenuItem>
              <MenuItem
                icon={<FileInput aria-hidden="true" className="size-ui-4" />}
                onSelect={() => {
                  closeWorkspaceMenu();
                  props.onImportWorkspace();
                }}
              >
                Import
              </MenuItem>
            </Menu>
            <div
              className="my-ui-1 max-h-ui-variable-list overflow-y-auto border-y border-border-subtle py-ui-1"
              onPointerEnter={() => setNewMenu(false)}
            >
              {store.workspaces.map((item) => (
                <Choice
                  key={item.id}
                  data-workspace-id={item.id}
                  active={item.id === workspace.id}
                  onClick={() => {
                    closeWorkspaceMenu();
                    props.onWorkspace(item.id);
                  }}
                >
                  {item.name}
                </Choice>
              ))}
            </div>
            <MenuAction icon={Settings2} close={closeWorkspaceMenu} run={props.onRequestSettings}>
              Workspace settings
            </MenuAction>
          </PopoverContent>
        </Popover>
        <ChevronRight aria-hidden="true" className="size-ui-3 justify-self-center text-content-tertiary" />
        <div className="flex min-w-0 items-center gap-ui-1">
          <Popover open={environmentMenu} onOpenChange={setEnvironmentMenu}>
            <PopoverTrigger asChild>
              <Tooltip content={environmentName} suppressed={environmentMenu}>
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
                    className={mergeClassNames(
                      "size-ui-4",
                      environment ? "text-action-brand" : "text-content-tertiary",
                    )}
                  />
                  <span className="truncate">{environmentName}</span>
                </Button>
              </Tooltip>
            </PopoverTrigger>
            <PopoverContent
              align="start"
              aria-label="Environments"
              className={mergeClassNames("ui-workspace-menu", MENU)}
            >
              <Choice
                active={environment === undefined}
                onClick={() => {
                  setEnvironmentMenu(false);
                  props.onEnvironment(null);
                }}
              >
                No environment
              </Choice>
              <div className="max-h-ui-variable-list overflow-y-auto">
                {workspace.environments.map((item) => (
                  <Choice
                    key={item.id}
                    data-environment-id={item.id}
                    active={item.id === workspace.activeEnvironmentId}
                    onClick={() => {
                      setEnvironmentMenu(false);
                      props.onEnvironment(item.id);
                    }}
                  >
                    {item.name}
                  </Choice>
                ))}
              </div>
              <div className="mt-ui-1 border-t border-border-subtle pt-ui-1">
                <MenuAction icon={Plus} close={closeEnvironmentMenu} run={props.onNewEnvironment}>
                  New environment
                </MenuAction>
                {environment && (
                  <MenuAction icon={Settings2} close={closeEnvironmentMenu} run={props.onEditEnvironment}>
                    <span className="flex-1">Edit environment</span>
                    <ShortcutHint keys={SHORTCUTS.editEnvironment.keys} plain />
                  </MenuAction>
                )}
              </div>
            </PopoverContent>
          </Popover>
          <Button
            type="button"
            variant="ghost"
            size="sm"
            aria-label="Open variables"
            title="Variables: inspect effective values and dependencies"
            aria-pressed={variablesActive}
            className={mergeClassNames("font-code", variablesActive && "bg-yorl-highlight")}
            onClick={props.onVariables}
          >
            <Braces aria-hidden="true" className="size-ui-4 text-action-brand" />
            Variables
          </Button>
          <Button
            id="request-cookies-button"
            type="button"
            variant="ghost"
            size="icon"
            aria-label={`Cookies ${cookieCount}`}
            title="Workspace cookies"
            aria-controls="active-document-panel"
            aria-pressed={cookiesActive}
            className={mergeClassNames(cookiesActive && "bg-yorl-highlight")}
            onClick={props.onCookies}
          >
            <Cookie aria-hidden="true" className="size-ui-4 text-action-brand" />
            {cookieCount > 0 && <span className="sr-only">{`${cookieCount} stored`}</span>}
          </Button>
        </div>
      </div>
      <div className="flex min-w-0 justify-center">
        <Button
          type="button"
          variant="secondary"
          size="sm"
          aria-label="Open command palette"
          title="Search documents and commands · Mod+K"
          className="w-full min-w-0 justify-start"
          onClick={props.onPalette}
        >
          <Search aria-hidden="true" className="size-ui-4" />
          <span className="min-w-0 flex-1 truncate text-left">{paletteText}</span>
          <ShortcutHint keys={SHORTCUTS.commandPalette.keys} />
        </Button>
      </div>
      <div {...{ [DRAG_REGION]: "" }} className="flex min-w-0 justify-end px-ui-2">
        <ViewSwitcher view={workspace.ui.view} onViewChange={props.onView} />
      </div>
    </header>
  );
}
