import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { createWorkspace, isRequestDocument, type RequestDocument, type Workspace } from "@/model/workspace";
import { activeWorkspaceOf } from "./frame-context";
import { storeWith, useFakeFrame } from "./testing/fake-store";
import { useDocumentCommands } from "./use-document-commands";
import { holdPendingEdit } from "@/lib/pending-edits";

function mount(workspace: Workspace = createWorkspace("W", "w")) {
  const askSaveName = vi.fn();
  const sessions = {
    removeSession: vi.fn(),
    applyHistorical: vi.fn(),
    onSessionChange: vi.fn(),
    sessionOf: vi.fn(),
  };
  const registry = { documentType: (type: string) => (type === "broken" ? { controller: {} } : undefined) };
  const hook = renderHook(() => {
    const fake = useFakeFrame(storeWith(workspace));
    const commands = useDocumentCommands(fake.frame, {
      registry: registry as never,
      sessions: sessions,
      askSaveName,
    });
    return { fake, commands };
  });
  return { ...hook, askSaveName, sessions };
}

const activeOf = (result: { current: { fake: ReturnType<typeof useFakeFrame> } }) =>
  activeWorkspaceOf(result.current.fake.frame.store)!;
const activeRequest = (w: Workspace) => w.documents.find((d) => d.id === w.ui.activeDocumentId) as RequestDocument;

describe("document commands", () => {
  it("asks for a name on the first save, then saves the request as it is when the save runs", () => {
    const { result, askSaveName } = mount();
    const id = activeRequest(activeOf(result)).id;
    act(() => result.current.commands.saveActive());
    expect(askSaveName).toHaveBeenCalledTimes(1);
    act(() => result.current.commands.saveActiveAs(id, "Users"));
    expect(activeRequest(activeOf(result))).toMatchObject({ name: "Users", saved: true });
    // A saved, unchanged request saves nothing; a changed one keeps the change as saved.
    const before = activeOf(result);
    act(() => result.current.commands.saveActive());
    expect(activeOf(result)).toBe(before);
    act(() => result.current.fake.frame.editActive((w) => withUrl(w, id, "https://api.test/users")));
    act(() => result.current.commands.saveActive());
    const saved = activeRequest(activeOf(result));
    expect(saved.savedRequest?.url).toBe("https://api.test/users");
    expect(askSaveName).toHaveBeenCalledTimes(1);
  });

  it("saves what was typed just before, whether the window drew it yet or a field still holds it", () => {
    const { result, askSaveName } = mount();
    const id = activeRequest(activeOf(result)).id;
    act(() => result.current.commands.saveActiveAs(id, "Users"));
    // The edit and the save in one turn: the commands still hold the render before the edit.
    act(() => {
      result.current.fake.frame.editActive((w) => withUrl(w, id, "https://api.test/typed"));
      result.current.commands.saveActive();
    });
    expect(activeRequest(activeOf(result)).savedRequest?.url).toBe("https://api.test/typed");
    // A field that holds its text back from the model until something acts on it.
    const release = holdPendingEdit(() =>
      result.current.fake.frame.editActive((w) => withUrl(w, id, "https://api.test/held")),
    );
    act(() => result.current.commands.saveActive());
    release();
    expect(activeRequest(activeOf(result)).savedRequest?.url).toBe("https://api.test/held");
    expect(askSaveName).not.toHaveBeenCalled();
  });

  it("says which extension document type cannot be created, and leaves the workspace as it was", () => {
    const { result } = mount();
    const before = activeOf(result);
    act(() => result.current.commands.newExtensionDocument("missing"));
    act(() => result.current.commands.newExtensionDocument("broken"));
    expect(result.current.fake.errors[0]).toBe("Extension document type is unavailable: missing");
    expect(result.current.fake.errors).toHaveLength(2);
    expect(activeOf(result).documents).toBe(before.documents);
    expect(result.current.fake.left).toBe(2);
  });

  it("drops the sessions of what it reverts, discards or deletes, and closes the active tab first", () => {
    const { result, sessions } = mount();
    const id = activeRequest(activeOf(result)).id;
    act(() => result.current.commands.newDocument("http"));
    const drafts = activeOf(result).documents.map((d) => d.id);
    act(() => result.current.fake.frame.editActive((w) => withUrl(withUrl(w, drafts[0]!, "a"), drafts[1]!, "b")));
    act(() => result.current.commands.revert(id));
    expect(sessions.removeSession).toHaveBeenLastCalledWith([id]);
    act(() => result.current.commands.discardAll());
    expect(sessions.removeSession).toHaveBeenLastCalledWith(drafts.filter((d) => d !== id));
    act(() => result.current.commands.openSettings());
    act(() => result.current.commands.closeActive());
    expect(activeOf(result).ui.settingsTabOpen).toBe(false);
    act(() => result.current.commands.newDocument("http"));
    const fresh = activeOf(result).ui.activeDocumentId!;
    act(() => result.current.commands.remove(fresh));
    expect(sessions.removeSession).toHaveBeenLastCalledWith([fresh]);
    expect(activeOf(result).documents.some((d) => d.id === fresh)).toBe(false);
  });
});

function withUrl(w: Workspace, id: string, url: string): Workspace {
  return {
    ...w,
    documents: w.documents.map((d) =>
      d.id === id && isRequestDocument(d) ? { ...d, request: { ...d.request, url } } : d,
    ),
  };
}
