// A workbench store held in React state, for the frame's hooks: edits are functional updates of
// the state, as the real store's are, and errors are collected instead of shown.
import { useCallback, useState, type SetStateAction } from "react";
import { createWorkspace, type Workspace, type WorkspaceStore } from "@/model/workspace";
import { useFrameContext, type FrameContext, type FrameStore } from "../frame-context";

export function storeWith(...workspaces: Workspace[]): WorkspaceStore {
  const list = workspaces.length > 0 ? workspaces : [createWorkspace("Personal", "w1")];
  return { activeWorkspaceId: list[0]!.id, globalVariables: [], workspaces: list };
}

export function useFakeStore(initial: WorkspaceStore): FrameStore {
  const [store, setStoreState] = useState<WorkspaceStore | null>(initial);
  const setStore = useCallback((update: SetStateAction<WorkspaceStore | null>) => setStoreState(update), []);
  const updateWorkspace = useCallback(
    (id: string, change: (workspace: Workspace) => Workspace) =>
      setStoreState((m) => (m ? { ...m, workspaces: m.workspaces.map((w) => (w.id === id ? change(w) : w)) } : m)),
    [],
  );
  return { store, setStore, updateWorkspace };
}

export interface FakeFrame {
  frame: FrameContext;
  errors: string[];
  left: number;
}

/** A frame context over a fake store; `errors` lists every reported sentence, `left` counts leaves. */
export function useFakeFrame(initial: WorkspaceStore): FakeFrame {
  const [log] = useState(() => ({ errors: [] as string[], left: 0 }));
  const source = useFakeStore(initial);
  const leave = useCallback(() => void (log.left += 1), [log]);
  const reportError = useCallback((message: string) => void log.errors.push(message), [log]);
  const frame = useFrameContext(source, leave, reportError);
  return {
    frame,
    errors: log.errors,
    get left() {
      return log.left;
    },
  };
}
