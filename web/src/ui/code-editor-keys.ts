// The workbench's send shortcut pressed inside a code editor. The editor's own keymap binds
// Mod-Enter (a blank line below), and it sees the key before the workbench does: the text got a
// line break and was sent with it (a JSON body, a GraphQL query ending in "\n"). A binding of higher precedence claims the key and does
// nothing, so the text stays as it is and the key still reaches the workbench's listener.
import { Prec } from "@codemirror/state";
import { keymap } from "@codemirror/view";
import { SHORTCUTS } from "@/lib/shortcuts";

/** A hotkey as react-hotkeys-hook reads it ("mod+shift+enter") in CodeMirror's form ("Mod-Shift-Enter"). */
export function codeMirrorKey(hotkey: string): string {
  return hotkey
    .split("+")
    .map((part) => part.trim())
    .map((part) => (part.length === 1 ? part : part[0]!.toUpperCase() + part.slice(1)))
    .join("-");
}

export const leaveSendShortcutToWorkbench = Prec.highest(
  keymap.of([{ key: codeMirrorKey(SHORTCUTS.sendRequest.hotkey), run: () => true }]),
);
