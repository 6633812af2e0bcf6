// The workbench's whole persistent model in one value: loaded once, written back 180 ms after the
// last change, kept in step with outside edits of the project folders, and saved before the
// window closes. What was written and what a save must write belong to the persistence manager.
import { startTransition, useCallback, useEffect, useRef, useState, type RefObject, type SetStateAction } from "react";
import type { Lifecycle } from "@/services";
import type { LoadWarning, SetAsideRecord, Workspace, WorkspaceStore } from "@/model/workspace";
import { failureText, failureWithKind } from "@/lib/errors";
import { flushPendingEdits } from "@/lib/pending-edits";
import { afterTypedKeys } from "@/platform/typed-keys";
import { useWorkspaceEntries, withReconciled, type WorkspaceEntriesPersistence } from "./use-workspace-entries";

export type WorkbenchModel = WorkspaceStore;

export const AUTOSAVE_DELAY_MS = 180;
/** How long a close waits for the final save before the application exits anyway. */
export const CLOSE_SAVE_TIMEOUT_MS = 10_000;
export const WATCH_UNAVAILABLE = "Project file watching is unavailable. Reload before editing external changes.";

/** Hears of the model a load has read, before its save; that save waits for the promise answered. */
export type OnModelRead = (model: WorkbenchModel) => PromiseLike<unknown> | void;

/** What the store uses of the persistence manager. */
export interface WorkbenchPersistence extends WorkspaceEntriesPersistence {
  /**
   * Resolves once the model is read and saved. `onModel` hears of the model before that save,
   * which starts once the promise it answers (if any) has settled.
   */
  load(onModel?: OnModelRead): Promise<WorkbenchModel>;
  save(model: WorkbenchModel): Promise<void>;
  watchChanges(
    onWorkspace: (workspace: Workspace) => void,
    onError: (message: string, workspaceId: string) => void,
    getModel: () => WorkbenchModel | null,
    /** The files of a workspace changed on disk that could not be read, named; "" once mended. */
    onUnreadable?: (message: string, workspaceId: string) => void,
  ): Promise<() => void>;
  reconcileExternalChanges(
    model: WorkbenchModel,
    current?: () => WorkbenchModel | null | undefined,
  ): Promise<WorkbenchModel>;
}

const inFlight = new WeakMap<object, Promise<WorkbenchModel>>();
const startedEarly = new WeakMap<object, Promise<WorkbenchModel>>();
/** The early load's model once it has arrived, for the workbench to start with in its first render. */
const arrivedEarly = new WeakMap<object, WorkbenchModel>();
/**
 * The early load's model as soon as it is read (null when the load failed first), for a
 * workbench that rendered before it arrived: it shows the model then, without waiting for the
 * load's save, which itself waits for the frame that shows the model.
 */
const readEarly = new WeakMap<object, Promise<WorkbenchModel | null>>();

/**
 * Starts the first load before the interface has rendered, so reading the store overlaps the
 * first render instead of following it. The first load of the workbench takes this one, finished
 * or not; every later load (a retry) reads again. The answer settles once the model is read (its
 * save may still be running) or the load has failed, and never rejects: the workbench that takes
 * the load tells its failure.
 */
export function startPersistenceLoad(
  persistence: WorkbenchPersistence,
  { saveAfter }: { saveAfter?: PromiseLike<unknown> } = {},
): Promise<unknown> {
  const running = startedEarly.get(persistence) ?? inFlight.get(persistence);
  if (running) return running.catch(() => undefined);
  let modelRead: (model: WorkbenchModel | null) => void = () => {};
  const read = new Promise<WorkbenchModel | null>((resolve) => (modelRead = resolve));
  const keep = (model: WorkbenchModel) => {
    if (startedEarly.get(persistence) === load) arrivedEarly.set(persistence, model);
    modelRead(model);
  };
  const load = loadPersistenceOnce(persistence, (model) => {
    keep(model);
    return saveAfter;
  });
  startedEarly.set(persistence, load);
  readEarly.set(persistence, read);
  // A persistence that never calls `onModel` hands its model out when the load resolves.
  load.then(keep, () => modelRead(null));
  return read;
}

/** Hands the early load's model to `show` once it is read, when there is an early load and it reads one. */
function whenReadEarly(persistence: WorkbenchPersistence, show: (model: WorkbenchModel) => void): void {
  void readEarly.get(persistence)?.then((model) => {
    if (model) show(model);
  });
}

/** Shares one running load between callers that ask at the same time; caches no result. */
export function loadPersistenceOnce(persistence: WorkbenchPersistence, onModel?: OnModelRead): Promise<WorkbenchModel> {
  const early = startedEarly.get(persistence);
  if (early) {
    startedEarly.delete(persistence);
    arrivedEarly.delete(persistence);
    readEarly.delete(persistence);
    return early;
  }
  const running = inFlight.get(persistence);
  if (running) return running;
  const load = persistence.load(onModel);
  inFlight.set(persistence, load);
  const settle = () => inFlight.delete(persistence);
  load.then(settle, settle);
  return load;
}

const loadFailureText = failureWithKind;

export interface WorkbenchStore {
  store: WorkbenchModel | null;
  setStore(update: SetStateAction<WorkbenchModel | null>): void;
  updateWorkspace(id: string, change: (workspace: Workspace) => Workspace): void;
  deleteWorkspace(id: string): Promise<void>;
  /** Opens a workspace that could not be opened at load; a failure keeps its entry with the new sentence. */
  reloadWorkspace(id: string): Promise<void>;
  /** Resets a record set aside at load; rejects with the sentence of a failure, keeping its entry. */
  resetRecord(record: SetAsideRecord): Promise<void>;
  /** Keeps the edits of a record set aside because its document's file went as a new document. */
  keepEdits(record: SetAsideRecord): Promise<void>;
  /** Hides a warning of the load until the next start. */
  dismissWarning(warning: LoadWarning): void;
  loadError: string;
  saveError: string;
  /** The files of an open workspace that changed on disk and could not be read, named; empty when none. */
  readError: string;
  saving: boolean;
  retry(): void;
  flush(): Promise<void>;
  retrySave(): Promise<void>;
}

/**
 * By workspace, the sentence naming its files changed on disk that could not be read: what the
 * watcher tells, and the sentences of the workspaces still in the model, joined.
 */
function useUnreadable(store: WorkbenchModel | null) {
  const [told, setTold] = useState<ReadonlyMap<string, string>>(new Map());
  const tell = useCallback((text: string, id: string) => {
    setTold((previous) => {
      const next = new Map(previous);
      if (text === "") next.delete(id);
      else next.set(id, text);
      return next;
    });
  }, []);
  const sentence = [...told]
    .filter(([id]) => store?.workspaces.some((w) => w.id === id))
    .map(([, text]) => text)
    .join(" ");
  return { tell, sentence };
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

/**
 * Close: hold the close while the model is loaded, save, then exit. When that save fails the
 * window stays open with the save error; a further close while the error stands exits unsaved.
 * Every close request that comes while one is in progress is held as well, and a save that does
 * not finish within the bound does not keep the application from exiting.
 */
function useSaveBeforeClose(
  lifecycle: Lifecycle,
  latest: RefObject<WorkbenchModel | null>,
  flushRef: RefObject<() => Promise<void>>,
  closeSaveFailed: RefObject<boolean>,
  saveErrorRef: RefObject<string>,
) {
  const closing = useRef<Promise<void> | null>(null);
  useSubscription(
    () =>
      lifecycle.onCloseRequested(async (event) => {
        if (!latest.current) return;
        event.preventDefault();
        if (closing.current) return closing.current;
        const close = async () => {
          // The close request comes past keys still on their way to the page: they land first,
          // and then what a field still holds of its typing goes into the model saved below.
          await afterTypedKeys();
          flushPendingEdits();
          if (!(closeSaveFailed.current && saveErrorRef.current !== "")) {
            let timer: ReturnType<typeof setTimeout> | undefined;
            const bound = new Promise<"timeout">((resolve) => {
              timer = setTimeout(() => resolve("timeout"), CLOSE_SAVE_TIMEOUT_MS);
            });
            const saved = flushRef.current().then(
              () => "saved" as const,
              () => "failed" as const,
            );
            const outcome = await Promise.race([saved, bound]);
            clearTimeout(timer);
            if (outcome === "failed") {
              closeSaveFailed.current = true;
              return;
            }
          }
          // A failed exit is passed on: the shell then closes the window itself.
          await lifecycle.exit();
        };
        closing.current = close().finally(() => {
          closing.current = null;
        });
        return closing.current;
      }),
    () => {},
    [lifecycle],
  );
}

export function useWorkbenchStoreOf(persistence: WorkbenchPersistence, lifecycle: Lifecycle): WorkbenchStore {
  // A load started early that has already arrived is the model of the first render: the
  // workbench is drawn at once, not after a render of its loading text. It is taken (and a
  // later retry reads again) by the load below, which then has nothing left to set. A new
  // model shows as saving in the render that shows it.
  const [store, setStoreState] = useState<WorkbenchModel | null>(() => arrivedEarly.get(persistence) ?? null);
  const [loadError, setLoadError] = useState("");
  const [saveError, setSaveErrorState] = useState("");
  const [saving, setSaving] = useState(() => arrivedEarly.has(persistence));

  // Timers and event handlers read these, never the values they captured when they were made.
  // `latest` is the model itself: every change goes through it at once, so that a reconciliation
  // can tell whether the model is still the one it merged.
  const latest = useRef<WorkbenchModel | null>(store);
  const saveErrorRef = useRef(saveError);
  // Workspaces whose outside changes could not be reconciled, and the sentence that says so: a
  // save of other changes does not clear it while the conflict remains.
  const unreconciled = useRef(new Map<string, string>());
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

  const setStore = useCallback((update: SetStateAction<WorkbenchModel | null>) => {
    const next = typeof update === "function" ? update(latest.current) : update;
    if (next === latest.current) return;
    latest.current = next;
    setStoreState(next);
    // Every new model restarts the autosave: it shows as saving in the render that shows the
    // model, not in a second render of the whole workbench (before its first paint, at load).
    if (next) setSaving(true);
  }, []);

  const updateWorkspace = useCallback(
    (id: string, change: (workspace: Workspace) => Workspace) => {
      setStore((previous) => {
        if (!previous || !previous.workspaces.some((w) => w.id === id)) return previous;
        return { ...previous, workspaces: previous.workspaces.map((w) => (w.id === id ? change(w) : w)) };
      });
    },
    [setStore],
  );

  /** The error to show once saves succeed again: an unresolved reconciliation's, else none. */
  const standingError = useCallback(() => unreconciled.current.values().next().value ?? "", []);

  const load = useCallback(() => {
    setLoadError("");
    // A workbench drawn before the early load's model arrived shows it once it is read. The early
    // model, shown before the load finished saving it, may have been changed since: the load's
    // own model then leaves it as the user left it.
    const show = (model: WorkbenchModel) => {
      if (!mounted.current || latest.current !== null) return;
      unreconciled.current.clear();
      setStore(model);
    };
    whenReadEarly(persistence, show);
    loadPersistenceOnce(persistence).then(show, (error: unknown) => {
      if (!mounted.current) return;
      // The model was read and is shown; only its save failed, and the next save tries again.
      if (latest.current) {
        setSaving(false);
        setSaveError(failureText(error));
      } else {
        setLoadError(loadFailureText(error));
      }
    });
  }, [persistence, setSaveError, setStore]);

  const saveModel = useCallback(
    async (snapshot: WorkbenchModel) => {
      try {
        await persistence.save(snapshot);
      } catch (error) {
        if (mounted.current) {
          setSaving(false);
          setSaveError(failureText(error));
        }
        throw error;
      }
      // Drawn in slices like an outside change: at tens of thousands of documents the frame's
      // render of a finished save would hold up the page's timers at once.
      if (mounted.current && latest.current === snapshot)
        startTransition(() => {
          setSaving(false);
          setSaveError(standingError());
        });
    },
    [persistence, setSaveError, standingError],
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
      // Merged with the model as it is when each workspace's turn comes, not as it was here.
      reconciled = await persistence.reconcileExternalChanges(snapshot, () => latest.current);
    } catch (error) {
      if (mounted.current) {
        setSaving(false);
        setSaveError(failureText(error));
      }
      throw error;
    }
    if (!mounted.current) return;
    unreconciled.current.clear();
    setStore(reconciled);
    await saveModel(latest.current ?? reconciled);
  }, [persistence, saveModel, setSaveError, setStore]);

  const entries = useWorkspaceEntries(persistence, mounted, unreconciled, setStore, latest);

  useEffect(load, [load]);

  // Autosave: every new model (the loaded one included) restarts the timer.
  const flushRef = useRef(flush);
  flushRef.current = flush;
  useEffect(() => {
    if (!store) return;
    const timer = setTimeout(() => {
      flushRef.current().catch(() => {});
    }, AUTOSAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [store]);

  const unreadable = useUnreadable(store);
  useSubscription(
    () =>
      persistence.watchChanges(
        (workspace) => {
          const standing = unreconciled.current.get(workspace.id);
          unreconciled.current.delete(workspace.id);
          if (standing !== undefined && saveErrorRef.current === standing) setSaveError(standingError());
          // Edits whose file went meanwhile are listed, named, with what can be done with them. The
          // model takes the change at once; the workbench draws it in slices between the page's
          // other work, so that a change at tens of thousands of documents does not hold up typing
          // or the page's timers while it is drawn.
          const setAside = persistence.setAsideRecords?.(workspace.id);
          startTransition(() => setStore((previous) => withReconciled(previous, workspace, setAside)));
        },
        (text, id) => {
          unreconciled.current.set(id, text);
          setSaveError(text);
        },
        () => latest.current,
        unreadable.tell,
      ),
    () => setSaveError(WATCH_UNAVAILABLE),
    [persistence],
  );

  useSaveBeforeClose(lifecycle, latest, flushRef, closeSaveFailed, saveErrorRef);

  const retry = useCallback(() => load(), [load]);

  return {
    store,
    setStore,
    updateWorkspace,
    ...entries,
    loadError,
    saveError,
    readError: unreadable.sentence,
    saving,
    retry,
    flush,
    retrySave,
  };
}
