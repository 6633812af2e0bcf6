// The workbench's keyboard: the shortcuts of the commands it currently lists, the palette
// toggle, the three ways of closing tabs, and the paste target of the empty workbench.
import { useRef } from "react";
import { useHotkeys, type Options } from "react-hotkeys-hook";
import { SHORTCUTS } from "@/lib/shortcuts";
import type { WorkbenchCommand } from "./workbench-commands";

/** What decides which bindings are on. */
export interface BindingState {
  workspaceActive: boolean;
  /** The open dialog of the workbench ("palette", "new-workspace", …), or null. */
  dialog: string | null;
  historicalChoicePending: boolean;
  releaseNotesShown: boolean;
  openDocumentTabs: number;
}

export interface BindingConditions {
  /** The command shortcuts and "close other" / "close all". */
  common: boolean;
  palette: boolean;
  closeDocument: boolean;
  pasteCurl: boolean;
}

export function bindingConditions(state: BindingState): BindingConditions {
  const noDialog = state.dialog === null;
  return {
    common: state.workspaceActive && noDialog && !state.historicalChoicePending && !state.releaseNotesShown,
    palette: state.workspaceActive && (noDialog || state.dialog === "palette"),
    closeDocument: state.workspaceActive && noDialog,
    pasteCurl: state.workspaceActive && noDialog && state.openDocumentTabs === 0,
  };
}

export interface WorkbenchBindings {
  commands: readonly WorkbenchCommand[];
  conditions: BindingConditions;
  togglePalette(): void;
  closeDocument(): void;
  closeOtherDocuments(): void;
  closeAllDocuments(): void;
  focusPasteTarget(): void;
}

const IN_FIELDS: Options = { enableOnFormTags: true, enableOnContentEditable: true, preventDefault: true };

/** The command whose shortcut is the pressed hotkey; the first one listed wins. */
export function commandForHotkey(commands: readonly WorkbenchCommand[], hotkey: string): WorkbenchCommand | undefined {
  const pressed = hotkey.trim().toLowerCase();
  return commands.find((command) => command.shortcut?.hotkey.toLowerCase() === pressed);
}

export function useWorkbenchBindings(bindings: WorkbenchBindings): void {
  // Listeners read the latest list and callbacks, never the ones they were registered with.
  const latest = useRef(bindings);
  latest.current = bindings;
  const { commands, conditions } = bindings;

  const hotkeys = [...new Set(commands.flatMap((c) => (c.shortcut ? [c.shortcut.hotkey] : [])))];
  useHotkeys(
    hotkeys,
    (_event, pressed) => commandForHotkey(latest.current.commands, pressed.hotkey)?.run(),
    { ...IN_FIELDS, enabled: conditions.common },
    [hotkeys.join(",")],
  );

  useHotkeys(
    [SHORTCUTS.commandPalette.hotkey, SHORTCUTS.openRecentRequest.hotkey],
    () => latest.current.togglePalette(),
    { ...IN_FIELDS, enabled: conditions.palette },
  );
  useHotkeys(SHORTCUTS.closeDocument.hotkey, () => latest.current.closeDocument(), {
    ...IN_FIELDS,
    enabled: conditions.closeDocument,
  });
  useHotkeys(SHORTCUTS.closeOtherDocuments.hotkey, () => latest.current.closeOtherDocuments(), {
    ...IN_FIELDS,
    enabled: conditions.common,
  });
  useHotkeys(SHORTCUTS.closeAllDocuments.hotkey, () => latest.current.closeAllDocuments(), {
    ...IN_FIELDS,
    enabled: conditions.common,
  });
  // Only moves the focus: the system's paste itself then lands in the target.
  useHotkeys(SHORTCUTS.pasteCurl.hotkey, () => latest.current.focusPasteTarget(), {
    enableOnFormTags: false,
    enableOnContentEditable: false,
    preventDefault: false,
    enabled: conditions.pasteCurl,
  });
}
