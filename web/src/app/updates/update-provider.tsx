// The update context: the controller and its state, the running version, the release notes
// that go with it, and the application tabs (the release-notes tab) of the workbench.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { WorkbenchApplicationProvider } from "@/features/workbench";
import { useApplicationServices } from "@/services";
import { afterFirstPaint } from "../startup/workbench-painted";
import type { UpdateController, UpdateState } from "./update-controller";

export interface ReleaseRecord {
  version: string;
  date?: string;
  notes: string;
}

export const RELEASE_NOTES_TAB = "release-notes";
export const SEEN_VERSION_KEY = "yorl.release-notes.seen-version";
export const NOTES_NOT_BUNDLED = "Release notes are not bundled for this version.";

const BUILT_IN_RELEASE: ReleaseRecord = Object.freeze({
  version: "0.2.2",
  notes: [
    "### Improved",
    "- Requests, responses and workspaces in one desktop window.",
    "",
    "### Fixed",
    "- Stability fixes across the workbench.",
  ].join("\n"),
});

export interface UpdateContextValue {
  controller: UpdateController;
  state: UpdateState;
  /** The running version. */
  version: string;
  notes: string;
  date?: string;
  /** Open application tabs; the only one is the release notes. */
  tabs: readonly string[];
  activeTab: string | null;
  openTab(id: string): void;
  closeTab(id: string): void;
  /** No application tab is shown any more; the tabs stay open. */
  leaveTab(): void;
}

const UpdateContext = createContext<UpdateContextValue | null>(null);

function usableVersion(answer: unknown, fallback: string): string {
  return typeof answer === "string" && answer.trim() !== "" ? answer : fallback;
}

/** Reads and replaces the version seen last; true when it names another version. */
function noteSeenVersion(version: string): boolean {
  let changed = false;
  try {
    const seen = window.localStorage.getItem(SEEN_VERSION_KEY);
    changed = seen !== null && seen !== version;
  } catch {
    // Storage that cannot be read opens nothing.
  }
  try {
    window.localStorage.setItem(SEEN_VERSION_KEY, version);
  } catch {
    // Nor does storage that cannot be written stop the start.
  }
  return changed;
}

export function UpdateProvider({
  controller,
  release,
  children,
}: {
  controller: UpdateController;
  release?: ReleaseRecord;
  children: ReactNode;
}) {
  const { lifecycle } = useApplicationServices();
  const record = release ?? BUILT_IN_RELEASE;
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const [version, setVersion] = useState(record.version);
  const [tabs, setTabs] = useState<readonly string[]>([]);
  const [activeTab, setActiveTab] = useState<string | null>(null);

  const openTab = useCallback((id: string) => {
    setTabs((open) => (open.includes(id) ? open : [...open, id]));
    setActiveTab(id);
  }, []);
  const closeTab = useCallback((id: string) => {
    setTabs((open) => open.filter((tab) => tab !== id));
    setActiveTab((active) => (active === id ? null : active));
  }, []);
  const leaveTab = useCallback(() => setActiveTab(null), []);

  useEffect(() => {
    let live = true;
    // The automatic check changes what the workbench shows twice, as it starts and as it is
    // answered: it starts once the workbench's first frame is painted, so that neither change
    // renders the whole workbench again before that frame.
    const startChecking = () => afterFirstPaint(() => live && controller.start());
    const settle = (running: string) => {
      if (!live) return;
      setVersion(running);
      if (noteSeenVersion(running)) openTab(RELEASE_NOTES_TAB);
      startChecking();
    };
    if (!lifecycle.version) {
      settle(record.version);
    } else {
      lifecycle.version().then(
        (answer) => settle(usableVersion(answer, record.version)),
        () => startChecking(),
      );
    }
    return () => {
      live = false;
    };
  }, [controller, lifecycle, record.version, openTab]);

  const bundled = record.version === version;
  const value = useMemo(
    () => ({
      controller,
      state,
      version,
      notes: bundled ? record.notes : NOTES_NOT_BUNDLED,
      date: bundled ? record.date || undefined : undefined,
      tabs,
      activeTab,
      openTab,
      closeTab,
      leaveTab,
    }),
    [controller, state, version, bundled, record, tabs, activeTab, openTab, closeTab, leaveTab],
  );
  // The workbench reads its application tabs and version entry through a port of its own.
  return (
    <UpdateContext.Provider value={value}>
      <WorkbenchApplicationProvider value={value}>{children}</WorkbenchApplicationProvider>
    </UpdateContext.Provider>
  );
}

export function useUpdate(): UpdateContextValue {
  const value = useContext(UpdateContext);
  if (!value) throw new Error("UpdateProvider is required");
  return value;
}
