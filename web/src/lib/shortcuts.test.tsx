import { fireEvent, render } from "@testing-library/react";
import { useHotkeys } from "react-hotkeys-hook";
import { describe, expect, it, vi } from "vitest";
import { DEFAULT_SHORTCUTS, methodShortcut, resolveShortcuts, SHORTCUTS } from "./shortcuts";

const TABLE: [string, string, string[]][] = [
  ["commandPalette", "mod+k", ["mod", "k"]],
  ["newDocument", "mod+n", ["mod", "n"]],
  ["saveDocument", "mod+s", ["mod", "s"]],
  ["closeDocument", "mod+w", ["mod", "w"]],
  ["closeOtherDocuments", "mod+alt+w", ["mod", "alt", "w"]],
  ["closeAllDocuments", "mod+shift+w", ["mod", "shift", "w"]],
  ["duplicateDocument", "mod+d", ["mod", "d"]],
  ["renameDocument", "mod+r", ["mod", "r"]],
  ["deleteDocument", "backspace", ["backspace"]],
  ["toggleSidebar", "mod+b", ["mod", "b"]],
  ["editEnvironment", "mod+e", ["mod", "e"]],
  ["focusUrl", "mod+l", ["mod", "l"]],
  ["openMethodSelector", "mod+shift+m", ["mod", "shift", "m"]],
  ["dismissPopover", "esc", ["escape"]],
  ["sendRequest", "mod+enter", ["mod", "enter"]],
  ["pasteCurl", "mod+v", ["mod", "v"]],
  ["importRequest", "mod+o", ["mod", "o"]],
  ["openRecentRequest", "mod+p", ["mod", "p"]],
  ["canvasView", "mod+shift+1", ["mod", "shift", "1"]],
  ["horizontalSplitView", "mod+shift+2", ["mod", "shift", "2"]],
  ["verticalSplitView", "mod+shift+3", ["mod", "shift", "3"]],
  ["selectGetMethod", "1", ["1"]],
  ["selectPostMethod", "2", ["2"]],
  ["selectPutMethod", "3", ["3"]],
  ["selectPatchMethod", "4", ["4"]],
  ["selectDeleteMethod", "5", ["5"]],
  ["selectHeadMethod", "h", ["h"]],
  ["selectOptionsMethod", "0", ["0"]],
  ["selectQueryMethod", "q", ["q"]],
];

describe("shortcut table", () => {
  it("holds the 29 commands in order with their hotkeys and display keys", () => {
    const rows = Object.entries(SHORTCUTS).map(([command, e]) => [command, e.hotkey, [...e.keys]]);
    expect(rows).toEqual(TABLE);
    expect(SHORTCUTS).toEqual(DEFAULT_SHORTCUTS);
  });

  it("lays overrides over the defaults and ignores names that are no command", () => {
    const table = resolveShortcuts({
      commandPalette: { keys: ["mod", "shift", "p"] },
      focusUrl: { hotkey: "mod+u", keys: ["mod", "u"] },
      notACommand: { hotkey: "mod+z" },
      toString: { hotkey: "mod+y" },
    });
    expect(table.commandPalette).toEqual({ hotkey: "mod+k", keys: ["mod", "shift", "p"] });
    expect(table.focusUrl).toEqual({ hotkey: "mod+u", keys: ["mod", "u"] });
    expect(Object.keys(table)).toEqual(Object.keys(DEFAULT_SHORTCUTS));
    expect(resolveShortcuts({ notACommand: { hotkey: "x" } })).toEqual(DEFAULT_SHORTCUTS);
    expect(DEFAULT_SHORTCUTS.commandPalette.keys).toEqual(["mod", "k"]);
  });

  it.each([
    ["GET", "1"],
    ["HEAD", "h"],
    ["OPTIONS", "0"],
    ["QUERY", "q"],
    ["TRACE", undefined],
    ["PURGE", undefined],
    ["constructor", undefined],
  ])("the method shortcut of %s is %s", (method, hotkey) => {
    expect(methodShortcut(method)?.hotkey).toBe(hotkey);
  });
});

function Bound({ hotkey, onHit }: { hotkey: string; onHit: () => void }) {
  useHotkeys(hotkey, onHit, { preventDefault: true });
  return <p>bound</p>;
}

describe("bindings through the keyboard library", () => {
  // A US layout: Shift+1 produces "!", so the view shortcuts must match by key code.
  it.each([
    ["canvasView", { key: "!", code: "Digit1", ctrlKey: true, shiftKey: true }, true],
    ["horizontalSplitView", { key: "@", code: "Digit2", ctrlKey: true, shiftKey: true }, true],
    ["verticalSplitView", { key: "#", code: "Digit3", ctrlKey: true, shiftKey: true }, true],
    ["canvasView", { key: "1", code: "Digit1", ctrlKey: true }, false],
    ["canvasView", { key: "!", code: "Digit1", metaKey: true, shiftKey: true }, false],
    ["commandPalette", { key: "k", code: "KeyK", ctrlKey: true }, true],
    ["sendRequest", { key: "Enter", code: "Enter", ctrlKey: true }, true],
    ["dismissPopover", { key: "Escape", code: "Escape" }, true],
    ["deleteDocument", { key: "Backspace", code: "Backspace" }, true],
    ["closeOtherDocuments", { key: "w", code: "KeyW", ctrlKey: true, altKey: true }, true],
    ["closeDocument", { key: "w", code: "KeyW", ctrlKey: true, altKey: true }, false],
  ] as const)("%s on Linux fires for %o: %s", (command, init, fires) => {
    const onHit = vi.fn();
    render(<Bound hotkey={SHORTCUTS[command].hotkey} onHit={onHit} />);
    fireEvent.keyDown(document.body, init);
    fireEvent.keyUp(document.body, init);
    expect(onHit).toHaveBeenCalledTimes(fires ? 1 : 0);
  });
});
