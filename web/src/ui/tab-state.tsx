import { createContext, useCallback, useContext, useRef, useState, type ReactNode, type SetStateAction } from "react";

export type TabScope = Map<string, unknown>;

/**
 * View state that must survive tab switches, one scope per tab. The workbench keys scopes
 * by "{workspaceId}:{tabId}" and screens key state by dotted names ("select.{label}").
 */
export class TabViewStateStore {
  readonly remember: boolean;
  readonly tabs = new Map<string, TabScope>();

  constructor(remember = true) {
    this.remember = remember;
  }

  scope(tabKey: string): TabScope {
    let scope = this.tabs.get(tabKey);
    if (!scope) {
      scope = new Map();
      this.tabs.set(tabKey, scope);
    }
    return scope;
  }

  /** Drops the state of every tab not in `tabKeys` (the tabs that were closed). */
  retain(tabKeys: ReadonlySet<string>): void {
    for (const key of [...this.tabs.keys()]) {
      if (!tabKeys.has(key)) this.tabs.delete(key);
    }
  }
}

const TabScopeContext = createContext<TabScope | null>(null);

export function TabStateScope({ store, id, children }: { store: TabViewStateStore; id: string; children: ReactNode }) {
  const scope = store.remember ? store.scope(id) : null;
  return <TabScopeContext.Provider value={scope}>{children}</TabScopeContext.Provider>;
}

/** Like useState, but kept in the current tab's scope so it comes back with the tab. */
export function useTabState<T>(key: string, initial: T | (() => T)): [T, (next: SetStateAction<T>) => void] {
  const scope = useContext(TabScopeContext);
  const [value, setValue] = useState<T>(() => {
    if (scope?.has(key)) return scope.get(key) as T;
    return typeof initial === "function" ? (initial as () => T)() : initial;
  });
  // The latest value this hook set, so several updaters in one event compose.
  const latest = useRef(value);
  const set = useCallback(
    (next: SetStateAction<T>) => {
      const resolved = typeof next === "function" ? (next as (previous: T) => T)(latest.current) : next;
      latest.current = resolved;
      scope?.set(key, resolved);
      setValue(resolved);
    },
    [scope, key],
  );
  return [value, set];
}

/** A function that forgets every key of the current tab scope starting with `prefix`. */
export function useClearTabState(): (prefix: string) => void {
  const scope = useContext(TabScopeContext);
  return useCallback(
    (prefix: string) => {
      if (!scope) return;
      for (const key of [...scope.keys()]) {
        if (key.startsWith(prefix)) scope.delete(key);
      }
    },
    [scope],
  );
}
