// What every part of the workbench frame works through: the model as rendered, the model as it
// is now (for work that finishes after the render that started it), and the edits that apply to
// the current state rather than to a copy captured when the work began.
import { useCallback, useRef, type RefObject, type SetStateAction } from "react";
import type { Workspace, WorkspaceStore } from "@/model/workspace";

/** The part of the workbench store the frame's hooks use. */
export interface FrameStore {
  store: WorkspaceStore | null;
  setStore(update: SetStateAction<WorkspaceStore | null>): void;
  updateWorkspace(id: string, change: (workspace: Workspace) => Workspace): void;
}

export interface FrameContext extends FrameStore {
  /** The active workspace as rendered. */
  workspace: Workspace | undefined;
  /** The model as it is now. */
  latest: RefObject<WorkspaceStore | null>;
  /** Applies the change to the active workspace as it is when the change runs. */
  editActive(change: (workspace: Workspace) => Workspace): void;
  /** Leaves a page that is not a document (the release notes) before a document shows. */
  leave(): void;
  /** Shows a failed action's sentence. */
  reportError(message: string): void;
}

export function activeWorkspaceOf(store: WorkspaceStore | null): Workspace | undefined {
  return store?.workspaces.find((w) => w.id === store.activeWorkspaceId);
}

export function useFrameContext(source: FrameStore, leave: () => void, reportError: (message: string) => void) {
  const { store, setStore, updateWorkspace } = source;
  const latest = useRef(store);
  latest.current = store;
  const workspace = activeWorkspaceOf(store);
  const activeId = workspace?.id ?? "";
  const editActive = useCallback(
    (change: (workspace: Workspace) => Workspace) => {
      if (activeId !== "") updateWorkspace(activeId, change);
    },
    [activeId, updateWorkspace],
  );
  const context: FrameContext = { store, setStore, updateWorkspace, workspace, latest, editActive, leave, reportError };
  return context;
}
