// The workbench's whole persistent model in one value: loaded once, written back 180 ms after the
// last change, kept in step with outside edits of the project folders, and saved before the
// window closes. What was written and what a save must write belong to the persistence manager.
import { useCallback, useEffect, useRef, useState, type SetStateAction } from "react";
import { useApplicationServices } from "@/app/services-context";
import type { Lifecycle } from "@/app/services/types";
import { createWorkspace, type Workspace, type WorkspaceStore } from "@/features/workspaces/model";

export type WorkbenchModel = WorkspaceStore;

export const AUTOSAVE_DELAY_MS = 180;
export const WATCH_UNAVAILABLE = "Project file watching is unavailable. Reload before editing external changes.";

/** What the store uses of the persistence manager. */
export interface WorkbenchPersistence {
  load(): Promise<WorkbenchModel>;
  save(model: WorkbenchModel): Promise<void>;
  watchChanges(
    onWorkspace: (workspace: Workspace) => void,
    onError: (message: string) => void,
    getModel: () => WorkbenchModel | null,
  ): Promise<() => void>;
  reconcileExternalChanges(model: WorkbenchModel): Promise<WorkbenchModel>;
  deleteWorkspace(id: string): Promise<void>;
}

const inFlight = new WeakMap<object, Promise<WorkbenchModel>>();

/** Shares one running load between callers that ask at the same time; caches no result. */
export function loadPersistenceOnce(persistence: WorkbenchPersistence): Promise<WorkbenchModel> {
  const running = inFlight.get(persistence);
  if (running) return running;
  const load = persistence.load();
  inFlight.set(persistence, load);
  const settle = () => inFlight.delete(persistence);
  load.then(settle, settle);
  return load;
}

function loadFailureText(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return typeof error === "string" ? error : String(error);
}

function saveFailureText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return typeof error === "string" ? error : String(error);
}

export interface WorkbenchStore {
  store: WorkbenchModel | null;
  setStore(update: SetStateAction<WorkbenchModel | null>): void;
  updateWorkspace(id: string, change: (workspace: Workspace) => Workspace): void;
  deleteWorkspace(id: string): Promise<void>;
  loadError: string;
  saveError: string;
  saving: boolean;
  retry(): void;
  flush(): Promise<void>;
  retrySave(): Promise<void>;
}

/** Subscribes once registration resolves; an unsubscribe that arrives after unmount is called at once. */
function useSubscription(register: () => Promise<() => void>, onFailure: () => void, deps: unknown[]) {
  useEffect(() => {
    let unmounted = false;
    let unsubscribe: (() => void) | undefined;
    register().then(
      (stop) => {
        if (unmounted) stop();
        else unsubscribe = stop;
      },
      () => {
        if (!unmounted) onFailure();
      },
    );
    return () => {
      unmounted = true;
      unsubscribe?.();
    };
    // Registered once per persistence manager or lifecycle, whatever the callbacks captured.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the caller names what renews it
  }, deps);
}

export function useWorkbenchStore(): WorkbenchStore {
  const { persistence, lifecycle } = useApplicationServices();
  return useWorkbenchStoreOf(persistence, lifecycle);
}

export function useWorkbenchStoreOf(persistence: WorkbenchPersistence, lifecycle: Lifecycle): WorkbenchStore {
  const [store, setStoreState] = useState<WorkbenchModel | null>(null);
  const [loadError, setLoadError] = useState("");
  const [saveError, setSaveErrorState] = useState("");
  const [saving, setSaving] = useState(false);

  // Timers and event handlers read these, never the values they captured when they were made.
  const latest = useRef<WorkbenchModel | null>(store);
  latest.current = store;
  const saveErrorRef = useRef(saveError);
  // Set when the save of a close request failed: a further close while that error stands exits.
  const closeSaveFailed = useRef(false);

  // Loads and saves that settle after unmount change nothing.
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const setSaveError = useCallback((text: string) => {
    saveErrorRef.current = text;
    if (text === "") closeSaveFailed.current = false;
    setSaveErrorState(text);
  }, []);

  const setStore = useCallback((update: SetStateAction<WorkbenchModel | null>) => setStoreState(update), []);

  const updateWorkspace = useCallback((id: string, change: (workspace: Workspace) => Workspace) => {
    setStoreState((previous) => {
      if (!previous || !previous.workspaces.some((w) => w.id === id)) return previous;
      return { ...previous, workspaces: previous.workspaces.map((w) => (w.id === id ? change(w) : w)) };
    });
  }, []);

  const load = useCallback(() => {
    setLoadError("");
    loadPersistenceOnce(persistence).then(
      (model) => {
        if (mounted.current) setStoreState(model);
      },
      (error: unknown) => {
        if (mounted.current) setLoadError(loadFailureText(error));
      },
    );
  }, [persistence]);

  const saveModel = useCallback(
    async (snapshot: WorkbenchModel) => {
      try {
        await persistence.save(snapshot);
      } catch (error) {
        if (mounted.current) {
          setSaving(false);
          setSaveError(saveFailureText(error));
        }
        throw error;
      }
      if (mounted.current && latest.current === snapshot) {
        setSaving(false);
        setSaveError("");
      }
    },
    [persistence, setSaveError],
  );

  const flush = useCallback(async () => {
    const snapshot = latest.current;
    if (!snapshot) return;
    setSaving(true);
    await saveModel(snapshot);
  }, [saveModel]);

  const retrySave = useCallback(async () => {
    const snapshot = latest.current;
    if (!snapshot) return;
    setSaving(true);
    let reconciled: WorkbenchModel;
    try {
      reconciled = await persistence.reconcileExternalChanges(snapshot);
    } catch (error) {
      if (mounted.current) {
        setSaving(false);
        setSaveError(saveFailureText(error));
      }
      throw error;
    }
    if (!mounted.current) return;
    latest.current = reconciled;
    setStoreState(reconciled);
    await saveModel(reconciled);
  }, [persistence, saveModel, setSaveError]);

  const deleteWorkspace = useCallback(
    async (id: string) => {
      await persistence.deleteWorkspace(id);
      if (!mounted.current) return;
      setStoreState((previous) => {
        if (!previous) return previous;
        let workspaces = previous.workspaces.filter((w) => w.id !== id);
        if (workspaces.length === 0) workspaces = [createWorkspace("Personal")];
        const activeWorkspaceId = previous.activeWorkspaceId === id ? workspaces[0]!.id : previous.activeWorkspaceId;
        return { ...previous, workspaces, activeWorkspaceId };
      });
    },
    [persistence],
  );

  useEffect(load, [load]);

  // Autosave: every new model (the loaded one included) restarts the timer.
  const flushRef = useRef(flush);
  flushRef.current = flush;
  useEffect(() => {
    if (!store) return;
    setSaving(true);
    const timer = setTimeout(() => {
      flushRef.current().catch(() => {});
    }, AUTOSAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [store]);

  useSubscription(
    () =>
      persistence.watchChanges(
        (workspace) =>
          setStoreState((previous) => {
            if (!previous || !previous.workspaces.some((w) => w.id === workspace.id)) return previous;
            return { ...previous, workspaces: previous.workspaces.map((w) => (w.id === workspace.id ? workspace : w)) };
          }),
        (text) => setSaveError(text),
        () => latest.current,
      ),
    () => setSaveError(WATCH_UNAVAILABLE),
    [persistence],
  );

  // Close: hold the close while the model is loaded, save, then exit. When that save fails the
  // window stays open with the save error; a further close while the error stands exits unsaved.
  const closing = useRef(false);
  useSubscription(
    () =>
      lifecycle.onCloseRequested(async (event) => {
        if (closing.current || !latest.current) return;
        event.preventDefault();
        closing.current = true;
        if (!(closeSaveFailed.current && saveErrorRef.current !== "")) {
          try {
            await flushRef.current();
          } catch {
            closeSaveFailed.current = true;
            closing.current = false;
            return;
          }
        }
        try {
          await lifecycle.exit();
        } catch {
          closing.current = false;
        }
      }),
    () => {},
    [lifecycle],
  );

  const retry = useCallback(() => load(), [load]);

  return { store, setStore, updateWorkspace, deleteWorkspace, loadError, saveError, saving, retry, flush, retrySave };
}
