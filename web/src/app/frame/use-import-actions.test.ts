import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { createWorkspace, isRequestDocument, type WorkspaceStore } from "@/model/workspace";
import { activeWorkspaceOf } from "./frame-context";
import { storeWith, useFakeFrame } from "./testing/fake-store";
import { IMPORT_TARGET_GONE, useImportActions } from "./use-import-actions";

function mount(initial: WorkspaceStore = storeWith(createWorkspace("W", "w"))) {
  const done = vi.fn();
  const setVariablesTab = vi.fn();
  const flush = vi.fn(() => Promise.resolve());
  const hook = renderHook(() => {
    const fake = useFakeFrame(initial);
    const imports = useImportActions(fake.frame, {
      services: { persistence: {}, imports: {} } as never,
      flush,
      setVariablesTab,
      done,
    });
    return { fake, imports };
  });
  return { ...hook, done, setVariablesTab, flush };
}

describe("import actions", () => {
  it("imports a curl command as a new request or into the active one, and a bad command changes nothing", () => {
    const { result } = mount();
    const before = activeWorkspaceOf(result.current.fake.frame.store)!;
    act(() => result.current.imports.importCurl("curl https://api.test/users -H 'Accept: application/json'", false));
    let w = activeWorkspaceOf(result.current.fake.frame.store)!;
    expect(w.documents).toHaveLength(before.documents.length + 1);
    const created = w.documents.find((d) => d.id === w.ui.activeDocumentId)!;
    expect(isRequestDocument(created) && created.request.url).toBe("https://api.test/users");
    act(() => result.current.imports.importCurl("curl -X POST https://api.test/orders", true));
    w = activeWorkspaceOf(result.current.fake.frame.store)!;
    expect(w.documents).toHaveLength(before.documents.length + 1);
    const changed = w.documents.find((d) => d.id === created.id)!;
    expect(isRequestDocument(changed) && [changed.request.method, changed.request.url]).toEqual([
      "POST",
      "https://api.test/orders",
    ]);
    act(() => result.current.imports.importCurl("curl 'unterminated", false));
    expect(activeWorkspaceOf(result.current.fake.frame.store)).toBe(w);
    expect(result.current.fake.errors).toHaveLength(1);
  });

  it("refuses an environment import when no workspace is open to take it, after saving what is pending", async () => {
    const { result, flush, done } = mount();
    act(() => result.current.fake.frame.setStore((m) => (m ? { ...m, activeWorkspaceId: "gone" } : m)));
    await expect(result.current.imports.importEnvironment({ kind: "text", text: "{}" } as never)).rejects.toThrow(
      IMPORT_TARGET_GONE,
    );
    expect(flush).toHaveBeenCalledTimes(1);
    expect(done).not.toHaveBeenCalled();
    expect(result.current.imports.report).toBeNull();
  });
});
