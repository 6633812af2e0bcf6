// The commands that fit the workbench's current state: the palette lists them as quick actions
// and the keyboard reaches the ones with a shortcut.
import {
  Columns2,
  Cookie,
  Copy,
  Earth,
  FilePlusCorner,
  Network,
  PanelLeft,
  RotateCcw,
  Rows2,
  Save,
  SendHorizontal,
  Settings2,
  Square,
  TextCursorInput,
  Trash2,
  Waypoints,
} from "lucide-react";
import { SHORTCUTS } from "@/lib/shortcuts";
import {
  isDocumentDirty,
  isExtensionDocument,
  isRequestDocument,
  specialTabOf,
  type Workspace,
  type WorkspaceDocument,
} from "@/model/workspace";
import type { NewDocumentKind } from "../document-actions";
import type { LayoutMode } from "../layout/layout-modes";
import { kindLabel } from "../palette/new-document-menu";
import type { QuickAction } from "../palette/command-palette";

export type WorkbenchCommand = QuickAction;

/** What the open request view offers the commands. */
export interface RequestViewHandle {
  send(): void;
  focusUrl(): void;
}

/** The operations the commands run; each belongs to the workbench shell. */
export interface WorkbenchCommandActions {
  save(documentId: string): void;
  revert(documentId: string): void;
  duplicate(documentId: string): void;
  openSchema(documentId: string): void;
  newDocument(kind: NewDocumentKind): void;
  openCookies(): void;
  openSettings(): void;
  openVariables(): void;
  toggleSidebar(): void;
  setView(view: LayoutMode): void;
}

export interface WorkbenchCommandState {
  workspace: Workspace;
  /** The request view mounted for the active document, read when a command runs. */
  requestView: () => RequestViewHandle | null;
  actions: WorkbenchCommandActions;
}

const ICON = "size-ui-4";
const GRAPHQL_ICON = "size-ui-4 text-action-graphql";

export function activeDocumentOf(workspace: Workspace): WorkspaceDocument | undefined {
  const id = workspace.ui.activeDocumentId;
  return id === null ? undefined : workspace.documents.find((d) => d.id === id);
}

export function specialTabActive(workspace: Workspace): boolean {
  return specialTabOf(workspace.ui) !== null;
}

/** The command list for the state, in the order the palette shows it. */
export function workbenchCommands({ workspace, requestView, actions }: WorkbenchCommandState): WorkbenchCommand[] {
  const commands: WorkbenchCommand[] = [];
  const document = activeDocumentOf(workspace);
  const special = specialTabActive(workspace);

  if (document && isExtensionDocument(document) && isDocumentDirty(document)) {
    commands.push({
      id: "save-extension",
      title: "Save extension document",
      icon: <Save aria-hidden="true" className={ICON} />,
      shortcut: SHORTCUTS.saveDocument,
      run: () => actions.save(document.id),
    });
  }

  if (document && isRequestDocument(document) && !special) {
    const id = document.id;
    const dirty = isDocumentDirty(document);
    commands.push({
      id: "send",
      title: "Run request",
      icon: <SendHorizontal aria-hidden="true" className={ICON} />,
      shortcut: SHORTCUTS.sendRequest,
      run: () => requestView()?.send(),
    });
    if (!document.saved || dirty) {
      commands.push({
        id: "save",
        title: document.saved ? "Save document changes" : "Save document",
        icon: <Save aria-hidden="true" className={ICON} />,
        shortcut: SHORTCUTS.saveDocument,
        run: () => actions.save(id),
      });
    }
    if (dirty) {
      commands.push({
        id: "discard",
        title: document.saved ? "Revert unsaved changes" : "Discard draft",
        icon: document.saved ? (
          <RotateCcw aria-hidden="true" className={ICON} />
        ) : (
          <Trash2 aria-hidden="true" className={ICON} />
        ),
        run: () => actions.revert(id),
      });
    }
    commands.push({
      id: "duplicate",
      title: `Duplicate ${kindLabel(document.kind)} request`,
      icon: <Copy aria-hidden="true" className={ICON} />,
      shortcut: SHORTCUTS.duplicateDocument,
      run: () => actions.duplicate(id),
    });
    if (document.kind === "graphql" && !document.historical) {
      commands.push({
        id: "schema",
        title: "Open GraphQL schema",
        icon: <Network aria-hidden="true" className={GRAPHQL_ICON} />,
        run: () => actions.openSchema(id),
      });
    }
    commands.push({
      id: "focus-url",
      title: "Focus request URL",
      icon: <TextCursorInput aria-hidden="true" className={ICON} />,
      shortcut: SHORTCUTS.focusUrl,
      run: () => requestView()?.focusUrl(),
    });
  }

  const last = workspace.ui.lastRequestKind === "graphql" ? "graphql" : "http";
  const other = last === "graphql" ? "http" : "graphql";
  commands.push(
    {
      id: "new",
      title: `New ${kindLabel(last)} request`,
      icon: <FilePlusCorner aria-hidden="true" className={ICON} />,
      shortcut: SHORTCUTS.newDocument,
      run: () => actions.newDocument(last),
    },
    {
      id: "new-other",
      title: `New ${kindLabel(other)} request`,
      icon: <FilePlusCorner aria-hidden="true" className={ICON} />,
      run: () => actions.newDocument(other),
    },
    {
      id: "new-schema",
      title: "New GraphQL schema",
      icon: <Waypoints aria-hidden="true" className={GRAPHQL_ICON} />,
      run: () => actions.newDocument("schema"),
    },
    {
      id: "cookies",
      title: "Open workspace cookies",
      icon: <Cookie aria-hidden="true" className={ICON} />,
      run: actions.openCookies,
    },
    {
      id: "workspace-settings",
      title: "Open workspace settings",
      icon: <Settings2 aria-hidden="true" className={ICON} />,
      run: actions.openSettings,
    },
    {
      id: "variables",
      title: "Open variables",
      icon: <Earth aria-hidden="true" className={ICON} />,
      shortcut: SHORTCUTS.editEnvironment,
      run: actions.openVariables,
    },
    {
      id: "sidebar",
      title: "Toggle sidebar",
      icon: <PanelLeft aria-hidden="true" className={ICON} />,
      shortcut: SHORTCUTS.toggleSidebar,
      run: actions.toggleSidebar,
    },
    {
      id: "canvas",
      title: "Canvas view",
      icon: <Square aria-hidden="true" className={ICON} />,
      shortcut: SHORTCUTS.canvasView,
      run: () => actions.setView("canvas"),
    },
    {
      id: "horizontal",
      title: "Horizontal split view",
      icon: <Rows2 aria-hidden="true" className={ICON} />,
      shortcut: SHORTCUTS.horizontalSplitView,
      run: () => actions.setView("horizontal"),
    },
    {
      id: "vertical",
      title: "Vertical split view",
      icon: <Columns2 aria-hidden="true" className={ICON} />,
      shortcut: SHORTCUTS.verticalSplitView,
      run: () => actions.setView("vertical"),
    },
  );
  return commands;
}
