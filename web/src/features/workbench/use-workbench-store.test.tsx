import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CloseRequestEvent, Lifecycle } from "@/services";
import { previewHost, savedRequest, workspaceWith } from "@/features/persistence/testing";
import { holdPendingEdit } from "@/lib/pending-edits";
import type { Workspace, WorkspaceStore } from "@/model/workspace";
import {
  AUTOSAVE_DELAY_MS,
  CLOSE_SAVE_TIMEOUT_MS,
  startPersistenceLoad,
  useWorkbenchStoreOf,
  WATCH_UNAVAILABLE,
  type WorkbenchPersistence,
} from "./use-workbench-store";

// Only the autosave timer is faked: the preview database and Web Crypto keep running for real.
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});
afterEach(() => {
  vi.useRealTimers();
});

const realTick = () => new Promise<void>((resolve) => setImmediate(resolve));

/** Lets the real storage work run until the condition holds. */
async function until(condition: () => boolean, what: string) {
  for (let i = 0; i < 5000; i += 1) {
    if (condition()) return;
    await act(realTick);
  }
  throw new Error(`never happened: ${what}`);
}

function fakeLifecycle() {
  let handler: ((event: CloseRequestEvent) => void | Promise<void>) | undefined;
  const lifecycle = {
    exit: vi.fn(async () => {}),
    onCloseRequested: vi.fn(async (listener: (event: CloseRequestEvent) => void | Promise<void>) => {
      handler = listener;
      return () => {
        handler = undefined;
      };
    }),
  } satisfies Lifecycle;
  /** A close request as the shell makes it; answers whether the page held the window. */
  const requestClose = async () => {
    let prevented = false;
    await act(async () => {
      await handler?.({ preventDefault: () => (prevented = true) });
    });
    return prevented;
  };
  /** A close request outside act(), for requests that overlap; answers whether it held the window. */
  const startClose = () => {
    let prevented = false;
    return Promise.resolve(handler?.({ preventDefault: () => (prevented = true) })).then(() => prevented);
  };
  return { lifecycle, requestClose, startClose, registered: () => handler !== undefined };
}

async function mountLoaded() {
  const host = previewHost();
  const { manager, backend } = host.manager();
  const close = fakeLifecycle();
  const hook = renderHook(() => useWorkbenchStoreOf(manager, close.lifecycle));
  await until(() => hook.result.current.store !== null, "the first load");
  // The first load starts the autosave timer by itself; that save finds nothing new to write
  // after the load's own save.
  const commit = vi.spyOn(backend, "commit");
  await act(() => vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS));
  await until(() => !hook.result.current.saving, "the first autosave");
  expect(commit).not.toHaveBeenCalled();
  return { host, manager, backend, commit, hook, ...close };
}

const savedWorkspace = (id: string) => workspaceWith(id, id, [savedRequest("One", "https://one.test/")]);

const rename = (name: string) => (workspace: Workspace) => ({ ...workspace, name });

describe("autosave", () => {
  it("renders the loaded model once before its autosave, already saving", async () => {
    const { manager } = previewHost().manager();
    const renders: Array<[boolean, boolean]> = [];
    const hook = renderHook(() => {
      const store = useWorkbenchStoreOf(manager, fakeLifecycle().lifecycle);
      renders.push([store.store !== null, store.saving]);
      return store;
    });
    await until(() => hook.result.current.store !== null, "the first load");
    expect(renders.filter(([loaded]) => loaded)).toEqual([[true, true]]);
    await act(() => vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS));
    await until(() => !hook.result.current.saving, "the first autosave");
  });

  it("saves exactly once, 180 ms after the third of three edits 100 ms apart", async () => {
    const { manager, hook, commit } = await mountLoaded();
    const save = vi.spyOn(manager, "save");
    for (const name of ["A", "B", "C"]) {
      act(() => hook.result.current.updateWorkspace("personal", rename(name)));
      if (name !== "C") await act(() => vi.advanceTimersByTimeAsync(100));
    }
    expect(hook.result.current.saving).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 1));
    expect(save).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(save).toHaveBeenCalledTimes(1);
    expect(save.mock.calls[0]![0].workspaces[0]!.name).toBe("C");
    await until(() => !hook.result.current.saving, "the save");
    expect(commit).toHaveBeenCalledTimes(1);
    expect(hook.result.current.saveError).toBe("");
  });

  it("keeps saving true when a save finishes after a newer change, and a failed save shows its text until one succeeds", async () => {
    const { hook, commit } = await mountLoaded();
    const conflict =
      "Project file changed externally. Reload the workspace before saving; existing files have not been overwritten.";
    commit.mockRejectedValueOnce(conflict);
    act(() => hook.result.current.updateWorkspace("personal", rename("Broken")));
    await act(() => vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS));
    await until(() => hook.result.current.saveError !== "", "the failure");
    expect(hook.result.current.saveError).toBe(conflict);
    expect(hook.result.current.saving).toBe(false);

    let flushed!: Promise<void>;
    act(() => {
      flushed = hook.result.current.flush();
    });
    act(() => hook.result.current.updateWorkspace("personal", rename("Newer")));
    await act(() => flushed);
    expect(hook.result.current.saving).toBe(true);
    expect(hook.result.current.saveError).toBe(conflict);
    await act(() => vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS));
    await until(() => !hook.result.current.saving, "the newer save");
    expect(hook.result.current.saveError).toBe("");
  });
});

describe("closing the window", () => {
  it("before the model has loaded, lets the window close at once", async () => {
    const close = fakeLifecycle();
    const never: WorkbenchPersistence = {
      load: () => new Promise(() => {}),
      save: vi.fn(async () => {}),
      watchChanges: async () => () => {},
      reconcileExternalChanges: async (model) => model,
      deleteWorkspace: async () => {},
    };
    renderHook(() => useWorkbenchStoreOf(never, close.lifecycle));
    await until(close.registered, "the close registration");
    expect(await close.requestClose()).toBe(false);
    expect(never.save).not.toHaveBeenCalled();
    expect(close.lifecycle.exit).not.toHaveBeenCalled();
  });

  it("saves pending edits, then exits", async () => {
    const { host, hook, lifecycle, requestClose } = await mountLoaded();
    act(() => hook.result.current.updateWorkspace("personal", rename("Saved on close")));
    expect(await requestClose()).toBe(true);
    expect(lifecycle.exit).toHaveBeenCalledTimes(1);
    expect((await host.backend().loadWorkspace("personal")).files["yorl.yaml"]!.content).toContain("Saved on close");
  });

  it("saves what a field still holds of its typing, written into the model as the close begins", async () => {
    const { host, hook, lifecycle, requestClose } = await mountLoaded();
    const release = holdPendingEdit(() =>
      hook.result.current.updateWorkspace("personal", rename("Typed before close")),
    );
    try {
      expect(await requestClose()).toBe(true);
    } finally {
      release();
    }
    expect(lifecycle.exit).toHaveBeenCalledTimes(1);
    expect((await host.backend().loadWorkspace("personal")).files["yorl.yaml"]!.content).toContain(
      "Typed before close",
    );
  });

  it("keeps the window with the save error when the save fails, and a second close exits without saving", async () => {
    const { host, hook, commit, lifecycle, requestClose } = await mountLoaded();
    const refusal = "Cannot save browser preview storage";
    commit.mockRejectedValue(refusal);
    act(() => hook.result.current.updateWorkspace("personal", rename("Not yet saved")));
    expect(await requestClose()).toBe(true);
    expect(commit).toHaveBeenCalledTimes(1);
    expect(lifecycle.exit).not.toHaveBeenCalled();
    expect(hook.result.current.saveError).toBe(refusal);
    expect(hook.result.current.store!.workspaces[0]!.name).toBe("Not yet saved");

    expect(await requestClose()).toBe(true);
    expect(lifecycle.exit).toHaveBeenCalledTimes(1);
    expect(commit).toHaveBeenCalledTimes(1);
    expect((await host.backend().loadWorkspace("personal")).files["yorl.yaml"]!.content).not.toContain("Not yet saved");
  });

  it("holds a close again once a later save has cleared the error", async () => {
    const { hook, commit, lifecycle, requestClose } = await mountLoaded();
    commit.mockRejectedValueOnce(new Error("Cannot save browser preview storage"));
    act(() => hook.result.current.updateWorkspace("personal", rename("First")));
    expect(await requestClose()).toBe(true);
    expect(hook.result.current.saveError).not.toBe("");
    act(() => hook.result.current.updateWorkspace("personal", rename("Second")));
    await act(() => vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS));
    await until(() => hook.result.current.saveError === "", "the successful autosave");
    act(() => hook.result.current.updateWorkspace("personal", rename("Third")));
    expect(await requestClose()).toBe(true);
    expect(commit).toHaveBeenCalledTimes(3);
    expect(lifecycle.exit).toHaveBeenCalledTimes(1);
  });
});

describe("closing the window while a close is in progress", () => {
  /** A persistence whose saves wait until released; the model loads at once. */
  function heldPersistence() {
    const releases: Array<() => void> = [];
    const persistence: WorkbenchPersistence = {
      load: async () => ({ activeWorkspaceId: "team", workspaces: [savedWorkspace("team")], globalVariables: [] }),
      save: vi.fn(() => new Promise<void>((resolve) => releases.push(resolve))),
      watchChanges: async () => () => {},
      reconcileExternalChanges: async (model) => model,
      deleteWorkspace: async () => {},
    };
    return { persistence, releases };
  }

  it("holds a second close request while the first is saving, and exits once, after the save", async () => {
    const { host, hook, lifecycle, startClose } = await mountLoaded();
    act(() => hook.result.current.updateWorkspace("personal", rename("Saved on the first close")));
    const first = startClose();
    const second = startClose();
    let prevented: boolean[] = [];
    await act(async () => {
      prevented = await Promise.all([first, second]);
    });
    expect(prevented).toEqual([true, true]);
    expect(lifecycle.exit).toHaveBeenCalledTimes(1);
    expect((await host.backend().loadWorkspace("personal")).files["yorl.yaml"]!.content).toContain(
      "Saved on the first close",
    );
  });

  it("exits when the final save does not finish in time", async () => {
    const { persistence } = heldPersistence();
    const close = fakeLifecycle();
    const hook = renderHook(() => useWorkbenchStoreOf(persistence, close.lifecycle));
    await until(() => hook.result.current.store !== null && close.registered(), "the load");
    const first = close.startClose();
    await act(() => vi.advanceTimersByTimeAsync(CLOSE_SAVE_TIMEOUT_MS - 1));
    expect(close.lifecycle.exit).not.toHaveBeenCalled();
    const second = close.startClose();
    await act(() => vi.advanceTimersByTimeAsync(1));
    let prevented: boolean[] = [];
    await act(async () => {
      prevented = await Promise.all([first, second]);
    });
    expect(prevented).toEqual([true, true]);
    expect(close.lifecycle.exit).toHaveBeenCalledTimes(1);
  });

  it("passes a failed exit on, so that the shell can close the window", async () => {
    const { hook, lifecycle, requestClose } = await mountLoaded();
    lifecycle.exit.mockRejectedValueOnce(new Error("exit refused"));
    act(() => hook.result.current.updateWorkspace("personal", rename("Before a failed exit")));
    await expect(requestClose()).rejects.toThrow("exit refused");
    expect(await requestClose()).toBe(true);
    expect(lifecycle.exit).toHaveBeenCalledTimes(2);
  });
});

describe("reconciliation errors", () => {
  it("keeps a refused reconciliation's error through unrelated saves until that workspace is reconciled", async () => {
    let report!: (workspace: Workspace) => void;
    let fail!: (message: string, id: string) => void;
    const persistence: WorkbenchPersistence = {
      load: async () => ({
        activeWorkspaceId: "team",
        workspaces: [savedWorkspace("team"), savedWorkspace("other")],
        globalVariables: [],
      }),
      save: vi.fn(async () => {}),
      watchChanges: async (onWorkspace, onError) => {
        report = onWorkspace;
        fail = onError;
        return () => {};
      },
      reconcileExternalChanges: async (model) => model,
      deleteWorkspace: async () => {},
    };
    const hook = renderHook(() => useWorkbenchStoreOf(persistence, fakeLifecycle().lifecycle));
    await until(() => hook.result.current.store !== null, "the load");
    const refused = "Project files changed externally but could not be reconciled.";
    act(() => fail(refused, "team"));
    act(() => hook.result.current.updateWorkspace("other", rename("Other, renamed")));
    await act(() => vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS));
    await until(() => !hook.result.current.saving, "the unrelated save");
    expect(persistence.save).toHaveBeenCalled();
    expect(hook.result.current.saveError).toBe(refused);

    act(() => report({ ...savedWorkspace("other"), name: "Other, from disk" }));
    expect(hook.result.current.saveError).toBe(refused);
    act(() => report({ ...savedWorkspace("team"), name: "Team, resolved" }));
    expect(hook.result.current.saveError).toBe("");
  });
});

describe("workspaces and subscriptions", () => {
  it("deleting the only workspace leaves a new active Personal one; deleting an inactive one keeps the active id", async () => {
    const { hook } = await mountLoaded();
    const team = {
      ...hook.result.current.store!.workspaces[0]!,
      id: "team",
      name: "Team",
      documents: [savedRequest("One", "https://one.test/")],
    };
    act(() => hook.result.current.setStore((model) => model && { ...model, workspaces: [...model.workspaces, team] }));
    await act(() => hook.result.current.deleteWorkspace("team"));
    expect(hook.result.current.store!.activeWorkspaceId).toBe("personal");
    await act(() => hook.result.current.deleteWorkspace("personal"));
    const [only] = hook.result.current.store!.workspaces;
    expect(hook.result.current.store!.workspaces).toHaveLength(1);
    expect(only!.name).toBe("Personal");
    expect(only!.id).not.toBe("personal");
    expect(hook.result.current.store!.activeWorkspaceId).toBe(only!.id);
  });

  it("shares one load between retries, and ignores outside changes of workspaces it does not hold", async () => {
    let finishLoad!: (model: WorkspaceStore) => void;
    let report!: (workspace: Workspace) => void;
    const persistence: WorkbenchPersistence = {
      load: vi.fn(() => new Promise<WorkspaceStore>((resolve) => (finishLoad = resolve))),
      save: async () => {},
      watchChanges: async (onWorkspace) => {
        report = onWorkspace;
        return () => {};
      },
      reconcileExternalChanges: async (model) => model,
      deleteWorkspace: async () => {},
    };
    const hook = renderHook(() => useWorkbenchStoreOf(persistence, fakeLifecycle().lifecycle));
    act(() => hook.result.current.retry());
    act(() => hook.result.current.retry());
    expect(persistence.load).toHaveBeenCalledTimes(1);
    const team = { ...savedWorkspace("team"), name: "Team" };
    await act(async () => finishLoad({ activeWorkspaceId: "team", workspaces: [team], globalVariables: [] }));
    const loaded = hook.result.current.store;
    act(() => report({ ...team, id: "elsewhere", name: "Elsewhere" }));
    expect(hook.result.current.store).toBe(loaded);
    act(() => report({ ...team, name: "Team, from disk" }));
    expect(hook.result.current.store!.workspaces.map((w) => w.name)).toEqual(["Team, from disk"]);
  });

  it("takes a load started before it mounted, even one that already failed, and reads again on retry", async () => {
    const team = { ...savedWorkspace("team"), name: "Team" };
    const persistence: WorkbenchPersistence = {
      load: vi
        .fn<() => Promise<WorkspaceStore>>()
        .mockRejectedValueOnce(new Error("The store is locked."))
        .mockResolvedValueOnce({ activeWorkspaceId: "team", workspaces: [team], globalVariables: [] }),
      save: async () => {},
      watchChanges: async () => () => {},
      reconcileExternalChanges: async (model) => model,
      deleteWorkspace: async () => {},
    };
    void startPersistenceLoad(persistence);
    void startPersistenceLoad(persistence);
    await act(realTick);
    const hook = renderHook(() => useWorkbenchStoreOf(persistence, fakeLifecycle().lifecycle));
    await until(() => hook.result.current.loadError !== "", "the early load's failure");
    expect(hook.result.current.loadError).toContain("The store is locked.");
    expect(persistence.load).toHaveBeenCalledTimes(1);
    act(() => hook.result.current.retry());
    await until(() => hook.result.current.store !== null, "the retried load");
    expect(persistence.load).toHaveBeenCalledTimes(2);
    expect(hook.result.current.store!.workspaces.map((w) => w.name)).toEqual(["Team"]);
  });

  it("starts with an early load that has arrived, in its first render, and still reads again on retry", async () => {
    const team = { ...savedWorkspace("team"), name: "Team" };
    const model = { activeWorkspaceId: "team", workspaces: [team], globalVariables: [] };
    const persistence: WorkbenchPersistence = {
      load: vi.fn<() => Promise<WorkspaceStore>>().mockResolvedValue(model),
      save: async () => {},
      watchChanges: async () => () => {},
      reconcileExternalChanges: async (current) => current,
      deleteWorkspace: async () => {},
    };
    await startPersistenceLoad(persistence);
    const renders: Array<WorkspaceStore | null> = [];
    const hook = renderHook(() => {
      const store = useWorkbenchStoreOf(persistence, fakeLifecycle().lifecycle);
      renders.push(store.store);
      return store;
    });
    expect(renders[0]).toBe(model);
    expect(hook.result.current.saving).toBe(true);
    await act(realTick);
    expect(persistence.load).toHaveBeenCalledTimes(1);
    act(() => hook.result.current.retry());
    await until(() => vi.mocked(persistence.load).mock.calls.length === 2, "the retried load");
  });

  it("keeps a change made to the early model while the load was still saving it", async () => {
    const { manager, backend } = previewHost().manager();
    const commitNow = backend.commit.bind(backend);
    let answer: () => void = () => {};
    const held = new Promise<void>((resolve) => (answer = resolve));
    const commit = vi
      .spyOn(backend, "commit")
      .mockImplementationOnce((...args: Parameters<typeof backend.commit>) => held.then(() => commitNow(...args)));
    await startPersistenceLoad(manager);
    const hook = renderHook(() => useWorkbenchStoreOf(manager, fakeLifecycle().lifecycle));
    await until(() => commit.mock.calls.length === 1, "the load's commit");
    act(() => hook.result.current.updateWorkspace("personal", rename("Mine")));
    await act(async () => answer());
    await act(realTick);
    expect(hook.result.current.store!.workspaces.map((w) => w.name)).toEqual(["Mine"]);
    await act(() => vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS));
    await until(() => !hook.result.current.saving, "the autosave");
    expect(hook.result.current.store!.workspaces.map((w) => w.name)).toEqual(["Mine"]);
  });

  it("shows the model read before the load's save is answered; that save's failure leaves the load standing and a later save tells it", async () => {
    const { manager, backend } = previewHost().manager();
    const refusals: Array<(reason: Error) => void> = [];
    const refused = () => new Promise<never>((_resolve, reject) => refusals.push(reject));
    const commit = vi.spyOn(backend, "commit").mockImplementationOnce(refused).mockImplementationOnce(refused);
    await startPersistenceLoad(manager);
    const hook = renderHook(() => useWorkbenchStoreOf(manager, fakeLifecycle().lifecycle));
    expect(hook.result.current.store?.workspaces.map((w) => w.name)).toEqual(["Personal"]);
    // The fresh workspace's commit is still unanswered, and the model is already shown.
    await until(() => commit.mock.calls.length === 1, "the load's commit");
    await act(async () => refusals[0]!(new Error("The project folder is read-only.")));
    expect(hook.result.current.loadError).toBe("");
    // The autosave tries the same model again and tells its failure.
    await act(() => vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS));
    await until(() => commit.mock.calls.length === 2, "the autosave's commit");
    await act(async () => refusals[1]!(new Error("The project folder is read-only.")));
    await until(() => hook.result.current.saveError !== "", "the save's failure");
    expect(hook.result.current.saveError).toContain("The project folder is read-only.");
    expect(hook.result.current.loadError).toBe("");
    expect(hook.result.current.saving).toBe(false);
    // The next save writes the model the failed ones did not.
    await act(() => hook.result.current.flush());
    expect(hook.result.current.saveError).toBe("");
    expect(commit).toHaveBeenCalledTimes(3);
  });

  it("shows an early model that arrives after its first render once it is read, while the load's save still waits", async () => {
    const team = { ...savedWorkspace("team"), name: "Team" };
    const model = { activeWorkspaceId: "team", workspaces: [team], globalVariables: [] };
    let readModel: () => void = () => {};
    const reading = new Promise<void>((resolve) => (readModel = resolve));
    let paint: () => void = () => {};
    const painted = new Promise<void>((resolve) => (paint = resolve));
    let saved = false;
    const persistence: WorkbenchPersistence = {
      // As the manager: the model is handed out, and its save waits for what `onModel` answers.
      load: async (onModel) => {
        await reading;
        await onModel?.(model);
        saved = true;
        return model;
      },
      save: async () => {},
      watchChanges: async () => () => {},
      reconcileExternalChanges: async (current) => current,
      deleteWorkspace: async () => {},
    };
    void startPersistenceLoad(persistence, { saveAfter: painted });
    const hook = renderHook(() => useWorkbenchStoreOf(persistence, fakeLifecycle().lifecycle));
    expect(hook.result.current.store).toBeNull();
    await act(async () => readModel());
    await until(() => hook.result.current.store !== null, "the model shown");
    expect(hook.result.current.store).toBe(model);
    expect(saved).toBe(false);
    await act(async () => paint());
    await until(() => saved, "the load's save");
    expect(hook.result.current.store).toBe(model);
  });

  it("shows a failed watch registration and calls an unsubscribe that arrives after unmount", async () => {
    const stop = vi.fn();
    let resolveWatch!: (stop: () => void) => void;
    const persistence: WorkbenchPersistence = {
      load: async () => ({ activeWorkspaceId: "", workspaces: [], globalVariables: [] }),
      save: async () => {},
      watchChanges: () => new Promise((resolve) => (resolveWatch = resolve)),
      reconcileExternalChanges: async (model) => model,
      deleteWorkspace: async () => {},
    };
    const close = fakeLifecycle();
    const late = renderHook(() => useWorkbenchStoreOf(persistence, close.lifecycle));
    late.unmount();
    resolveWatch(stop);
    await until(() => stop.mock.calls.length === 1, "the late unsubscribe");

    const refusing = { ...persistence, watchChanges: () => Promise.reject(new Error("no")) };
    const refused = renderHook(() => useWorkbenchStoreOf(refusing, close.lifecycle));
    await until(() => refused.result.current.saveError !== "", "the watch failure");
    expect(refused.result.current.saveError).toBe(WATCH_UNAVAILABLE);
  });
});
