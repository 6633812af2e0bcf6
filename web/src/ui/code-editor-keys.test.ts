import { defaultKeymap } from "@codemirror/commands";
import { EditorState, type Extension } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";
import { codeMirrorKey, leaveSendShortcutToWorkbench } from "./code-editor-keys";

describe("the send shortcut inside a code editor", () => {
  const pressCtrlEnter = (extensions: Extension[]) => {
    const parent = document.createElement("div");
    document.body.append(parent);
    const view = new EditorView({
      parent,
      state: EditorState.create({
        doc: '{"a": 1}',
        selection: { anchor: 4 },
        extensions: [keymap.of(defaultKeymap), ...extensions],
      }),
    });
    const reached: KeyboardEvent[] = [];
    const listener = (event: KeyboardEvent) => reached.push(event);
    document.addEventListener("keydown", listener);
    view.contentDOM.dispatchEvent(
      new KeyboardEvent("keydown", { key: "Enter", code: "Enter", ctrlKey: true, bubbles: true, cancelable: true }),
    );
    document.removeEventListener("keydown", listener);
    const text = view.state.doc.toString();
    view.destroy();
    parent.remove();
    return { text, reached: reached.length };
  };

  it("leaves the text as it is and lets the key reach the workbench", () => {
    // The editor's own keymap alone puts a blank line into the body.
    expect(pressCtrlEnter([]).text).not.toBe('{"a": 1}');
    expect(pressCtrlEnter([leaveSendShortcutToWorkbench])).toEqual({ text: '{"a": 1}', reached: 1 });
  });

  it.each([
    ["mod+enter", "Mod-Enter"],
    ["mod+shift+enter", "Mod-Shift-Enter"],
    ["ctrl+k", "Ctrl-k"],
  ])("writes %s as %s", (hotkey, key) => {
    expect(codeMirrorKey(hotkey)).toBe(key);
  });
});
