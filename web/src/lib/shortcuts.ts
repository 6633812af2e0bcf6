// Every keyboard shortcut of the interface. A binding uses `hotkey` (as react-hotkeys-hook
// reads it: keys joined by "+", "mod" is Command on Apple systems and Control elsewhere;
// keys are matched by their physical code, so "mod+shift+1" fires for Ctrl+Shift+1 even
// though that chord produces "!"), and the hint beside it shows `keys`, so the two never drift.

export interface ShortcutEntry {
  hotkey: string;
  keys: readonly string[];
}

const entry = (hotkey: string, ...keys: string[]): ShortcutEntry => ({ hotkey, keys });

export const DEFAULT_SHORTCUTS = {
  commandPalette: entry("mod+k", "mod", "k"),
  newDocument: entry("mod+n", "mod", "n"),
  saveDocument: entry("mod+s", "mod", "s"),
  closeDocument: entry("mod+w", "mod", "w"),
  closeOtherDocuments: entry("mod+alt+w", "mod", "alt", "w"),
  closeAllDocuments: entry("mod+shift+w", "mod", "shift", "w"),
  duplicateDocument: entry("mod+d", "mod", "d"),
  renameDocument: entry("mod+r", "mod", "r"),
  deleteDocument: entry("backspace", "backspace"),
  toggleSidebar: entry("mod+b", "mod", "b"),
  editEnvironment: entry("mod+e", "mod", "e"),
  focusUrl: entry("mod+l", "mod", "l"),
  openMethodSelector: entry("mod+shift+m", "mod", "shift", "m"),
  dismissPopover: entry("esc", "escape"),
  sendRequest: entry("mod+enter", "mod", "enter"),
  pasteCurl: entry("mod+v", "mod", "v"),
  importRequest: entry("mod+o", "mod", "o"),
  openRecentRequest: entry("mod+p", "mod", "p"),
  canvasView: entry("mod+shift+1", "mod", "shift", "1"),
  horizontalSplitView: entry("mod+shift+2", "mod", "shift", "2"),
  verticalSplitView: entry("mod+shift+3", "mod", "shift", "3"),
  selectGetMethod: entry("1", "1"),
  selectPostMethod: entry("2", "2"),
  selectPutMethod: entry("3", "3"),
  selectPatchMethod: entry("4", "4"),
  selectDeleteMethod: entry("5", "5"),
  selectHeadMethod: entry("h", "h"),
  selectOptionsMethod: entry("0", "0"),
  selectQueryMethod: entry("q", "q"),
} as const satisfies Record<string, ShortcutEntry>;

export type ShortcutCommand = keyof typeof DEFAULT_SHORTCUTS;
export type ShortcutTable = { readonly [C in ShortcutCommand]: ShortcutEntry };
export type ShortcutOverrides = Partial<Record<string, Partial<ShortcutEntry>>>;

/**
 * The table with per-command overrides laid over the defaults, in the defaults' order.
 * Names that are no command are ignored, and no command is ever removed.
 */
export function resolveShortcuts(overrides: ShortcutOverrides = {}): ShortcutTable {
  const table = {} as Record<ShortcutCommand, ShortcutEntry>;
  for (const command of Object.keys(DEFAULT_SHORTCUTS) as ShortcutCommand[]) {
    const base = DEFAULT_SHORTCUTS[command];
    const override = Object.hasOwn(overrides, command) ? overrides[command] : undefined;
    table[command] = {
      hotkey: override?.hotkey ?? base.hotkey,
      keys: override?.keys ?? base.keys,
    };
  }
  return table;
}

/** The only table screens read. */
export const SHORTCUTS: ShortcutTable = resolveShortcuts();

export const METHOD_SHORTCUT_COMMANDS = {
  GET: "selectGetMethod",
  POST: "selectPostMethod",
  PUT: "selectPutMethod",
  PATCH: "selectPatchMethod",
  DELETE: "selectDeleteMethod",
  HEAD: "selectHeadMethod",
  OPTIONS: "selectOptionsMethod",
  QUERY: "selectQueryMethod",
} as const satisfies Record<string, ShortcutCommand>;

/** The shortcut that picks `method` in the method selector; custom methods have none. */
export function methodShortcut(method: string): ShortcutEntry | undefined {
  if (!Object.hasOwn(METHOD_SHORTCUT_COMMANDS, method)) return undefined;
  return SHORTCUTS[METHOD_SHORTCUT_COMMANDS[method as keyof typeof METHOD_SHORTCUT_COMMANDS]];
}
