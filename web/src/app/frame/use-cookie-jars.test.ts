import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { loadCookieJars } from "@/engine";
import { createWorkspace, type Workspace } from "@/model/workspace";
import { activeWorkspaceOf } from "./frame-context";
import { storeWith, useFakeFrame } from "./testing/fake-store";
import { useCookieJars } from "./use-cookie-jars";

// The jars here hold the cookie library from the start, as they do once it has arrived.
beforeAll(() => loadCookieJars());

/** The frame with its jars. */
async function mount() {
  const view = renderHook(() => {
    const { frame } = useFakeFrame(storeWith(createWorkspace("A", "a"), createWorkspace("B", "b")));
    const jars = useCookieJars(frame.workspace, frame.updateWorkspace);
    return { frame, jars };
  });
  await waitFor(() => expect(view.result.current.jars.jar).toBeDefined());
  return view;
}

const named = (w: Workspace | undefined) => (w?.cookies ?? []).map((c) => String(c.name));
const workspace = (result: Awaited<ReturnType<typeof mount>>["result"], id: string) =>
  result.current.frame.store?.workspaces.find((w) => w.id === id);

describe("cookie jars", () => {
  it("stores the active jar's cookies into the workspace as it is then, keeping edits made meanwhile", async () => {
    const { result } = await mount();
    const jar = result.current.jars.jar!;
    act(() => result.current.frame.editActive((w) => ({ ...w, name: "Renamed" })));
    act(() => jar.receive("https://api.test/", [["set-cookie", "session=1; Path=/"]]));
    const active = activeWorkspaceOf(result.current.frame.store);
    expect(named(active)).toEqual(["session"]);
    expect(active?.name).toBe("Renamed");
  });

  it("follows the active workspace: the jar left behind no longer writes, and a forgotten jar is built afresh", async () => {
    const { result } = await mount();
    const first = result.current.jars.jar!;
    act(() => result.current.frame.setStore((m) => (m ? { ...m, activeWorkspaceId: "b" } : m)));
    const second = result.current.jars.jar!;
    expect(second).not.toBe(first);
    act(() => first.receive("https://api.test/", [["set-cookie", "stale=1; Path=/"]]));
    expect(named(workspace(result, "a"))).toEqual([]);
    act(() => second.receive("https://api.test/", [["set-cookie", "fresh=1; Path=/"]]));
    expect(named(workspace(result, "b"))).toEqual(["fresh"]);
    // The same jar comes back for the same workspace, with what it holds.
    expect(result.current.jars.jarOf(workspace(result, "a")!)).toBe(first);
    expect(result.current.jars.sessionCacheOf("b")).toBe(result.current.jars.sessionCacheOf("b"));
    const cache = result.current.jars.sessionCacheOf("b");
    act(() => result.current.jars.forget("b"));
    expect(result.current.jars.sessionCacheOf("b")).not.toBe(cache);
    const rebuilt = result.current.jars.jarOf(workspace(result, "b")!);
    expect(rebuilt).not.toBe(second);
    expect(rebuilt.list().map((c) => c.name)).toEqual(["fresh"]);
  });
});
