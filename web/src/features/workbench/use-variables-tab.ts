// The variables tab's state (scope, selection, draft), which belongs to the workspace it was
// chosen in: when the active workspace changes it starts afresh, before anything renders with
// the old state, so a variable drafted in one workspace is never saved into another.
import { useState, type Dispatch, type SetStateAction } from "react";
import { INITIAL_VARIABLES_TAB, type VariablesTabState } from "./operations/variables";

export function useVariablesTab(
  activeWorkspaceId: string,
): [VariablesTabState, Dispatch<SetStateAction<VariablesTabState>>] {
  const [state, setState] = useState<{ workspaceId: string; tab: VariablesTabState }>(() => ({
    workspaceId: activeWorkspaceId,
    tab: INITIAL_VARIABLES_TAB,
  }));
  const current =
    state.workspaceId === activeWorkspaceId ? state : { workspaceId: activeWorkspaceId, tab: INITIAL_VARIABLES_TAB };
  if (current !== state) setState(current);
  const setTab: Dispatch<SetStateAction<VariablesTabState>> = (next) =>
    setState((previous) => {
      const base = previous.workspaceId === activeWorkspaceId ? previous.tab : INITIAL_VARIABLES_TAB;
      return { workspaceId: activeWorkspaceId, tab: typeof next === "function" ? next(base) : next };
    });
  return [current.tab, setTab];
}
