import { fireEvent, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useWorkbenchBindings } from "@/features/workbench/commands/use-workbench-bindings";
import { createHttpDocument, createWorkspace, openDocumentTab } from "@/model/workspace";
import { frameBindings, type FrameBindingsInput } from "./frame-bindings";

function input(active: string | null) {
  const base = createWorkspace("w");
  const document = createHttpDocument();
  const workspace = openDocumentTab({ ...base, documents: [document] }, document.id);
  const documents = {
    closeActive: vi.fn(),
    closeOthers: vi.fn(),
    closeAll: vi.fn(),
    newDocument: vi.fn(),
  };
  const close = vi.fn();
  const setDialog = vi.fn();
  const value = {
    workspace,
    editActive: vi.fn(),
    documents,
    sessions: { actionsRef: { current: null }, pendingChoice: null },
    variablesTab: { show: vi.fn() },
    dialog: null,
    setDialog,
    focusPasteTarget: vi.fn(),
    applicationTab: { active, close },
  } as unknown as FrameBindingsInput;
  return { value, documents, close, setDialog };
}

function Harness({ value }: { value: FrameBindingsInput }) {
  useWorkbenchBindings(frameBindings(value).bindings);
  return null;
}

const press = (init: KeyboardEventInit) => {
  fireEvent.keyDown(document.body, init);
  fireEvent.keyUp(document.body, init);
};

describe("the workbench keyboard while the release notes are shown", () => {
  it.each([
    ["the release notes are shown", "release-notes", { tab: 1, document: 0, created: 0 }],
    ["a document is shown", null, { tab: 0, document: 1, created: 1 }],
  ])(
    "while %s, close-tab closes what is shown and new-document runs only over the workspace",
    (_case, active, calls) => {
      const { value, documents, close } = input(active);
      render(<Harness value={value} />);
      press({ key: "w", code: "KeyW", ctrlKey: true });
      press({ key: "n", code: "KeyN", ctrlKey: true });
      expect(close).toHaveBeenCalledTimes(calls.tab);
      if (calls.tab) expect(close).toHaveBeenCalledWith("release-notes");
      expect(documents.closeActive).toHaveBeenCalledTimes(calls.document);
      expect(documents.newDocument).toHaveBeenCalledTimes(calls.created);
    },
  );

  it("still opens the command palette", () => {
    const { value, setDialog } = input("release-notes");
    render(<Harness value={value} />);
    press({ key: "k", code: "KeyK", ctrlKey: true });
    expect(setDialog).toHaveBeenCalledOnce();
  });
});
