// The title-bar row: workspace and environment selectors, the variables and cookies buttons,
// the palette button and the layout switcher. Empty header space moves the window.
import { Braces, ChevronRight, Cookie, Search } from "lucide-react";
import { useSyncExternalStore, type MouseEvent } from "react";
import { useApplicationServices } from "@/services";
import { mergeClassNames } from "@/lib/class-names";
import { SHORTCUTS } from "@/lib/shortcuts";
import type { WorkspaceCookieJar } from "@/engine";
import { documentTitle, type Workspace, type WorkspaceStore } from "@/model/workspace";
import { Button, ShortcutHint } from "@/ui";
import { ViewSwitcher, type LayoutMode } from "../layout/layout-modes";
import { EnvironmentMenu, WorkspaceMenu } from "./workspace-menus";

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

/** What the palette button shows: the open panel or document, else what the palette does. */
function paletteText({ workspace, cookiesActive, settingsActive, variablesActive }: WorkspaceHeaderProps): string {
  const activeDocument = workspace.documents.find((d) => d.id === workspace.ui.activeDocumentId);
  if (settingsActive) return "Workspace settings";
  if (variablesActive) return "Variables";
  if (cookiesActive) return "Cookies";
  return activeDocument ? documentTitle(activeDocument) : "Search documents and commands";
}

function VariablesButton({ active, onClick }: { active: boolean; onClick: () => void }) {
  return (
    <Button
      type="button"
      variant="ghost"
      size="sm"
      aria-label="Open variables"
      title="Variables: inspect effective values and dependencies"
      aria-pressed={active}
      className={mergeClassNames("font-code", active && "bg-yorl-highlight")}
      onClick={onClick}
    >
      <Braces aria-hidden="true" className="size-ui-4 text-action-brand" />
      Variables
    </Button>
  );
}

function CookiesButton({
  cookieJar,
  active,
  onClick,
}: {
  cookieJar: WorkspaceHeaderProps["cookieJar"];
  active: boolean;
  onClick: () => void;
}) {
  useSyncExternalStore(cookieJar.subscribe, cookieJar.getVersion);
  const cookieCount = cookieJar.list().length;
  return (
    <Button
      id="request-cookies-button"
      type="button"
      variant="ghost"
      size="icon"
      aria-label={`Cookies ${cookieCount}`}
      title="Workspace cookies"
      aria-controls="active-document-panel"
      aria-pressed={active}
      className={mergeClassNames(active && "bg-yorl-highlight")}
      onClick={onClick}
    >
      <Cookie aria-hidden="true" className="size-ui-4 text-action-brand" />
      {cookieCount > 0 && <span className="sr-only">{`${cookieCount} stored`}</span>}
    </Button>
  );
}

export function WorkspaceHeader(props: WorkspaceHeaderProps) {
  const { workspace } = props;
  const drag = useWindowDrag();
  return (
    <header
      {...{ [DRAG_REGION]: "" }}
      onMouseDown={drag.onMouseDown}
      className="ui-workspace-header h-ui-titlebar w-full shrink-0 items-center border-b border-border-subtle bg-yorl-base pl-ui-traffic-lights"
    >
      <div {...{ [DRAG_REGION]: "" }} className="ui-workspace-controls grid min-w-0 items-center px-ui-2">
        <WorkspaceMenu
          store={props.store}
          workspace={workspace}
          onWorkspace={props.onWorkspace}
          onNewWorkspace={props.onNewWorkspace}
          onImportWorkspace={props.onImportWorkspace}
          onRequestSettings={props.onRequestSettings}
        />
        <ChevronRight aria-hidden="true" className="size-ui-3 justify-self-center text-content-tertiary" />
        <div className="flex min-w-0 items-center gap-ui-1">
          <EnvironmentMenu
            workspace={workspace}
            onEnvironment={props.onEnvironment}
            onNewEnvironment={props.onNewEnvironment}
            onEditEnvironment={props.onEditEnvironment}
          />
          <VariablesButton active={props.variablesActive} onClick={props.onVariables} />
          <CookiesButton cookieJar={props.cookieJar} active={props.cookiesActive} onClick={props.onCookies} />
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
          <span className="min-w-0 flex-1 truncate text-left">{paletteText(props)}</span>
          <ShortcutHint keys={SHORTCUTS.commandPalette.keys} />
        </Button>
      </div>
      <div {...{ [DRAG_REGION]: "" }} className="flex min-w-0 justify-end px-ui-2">
        <ViewSwitcher view={workspace.ui.view} onViewChange={props.onView} />
      </div>
    </header>
  );
}
