// The slice of the update service the frame needs until updates land: a controller that stays
// disabled without an updater, and the version the native half reports.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useApplicationServices } from "./services-context";

export interface ReleaseRecord {
  version: string;
  date: string;
  notes: string;
}

export interface UpdaterAdapter {
  check(): Promise<unknown>;
  restart(): Promise<void>;
}

const BUILT_IN_RELEASE: ReleaseRecord = Object.freeze({ version: "0.2.2", date: "", notes: "" });

export const RESTART_SAVE_FAILED = "Could not save your workspace. Resolve the save error before restarting to update.";

export class UpdateController {
  private beforeRestartStep: (() => Promise<void>) | null = null;

  constructor(readonly updater?: UpdaterAdapter) {}

  /** Registers the one step that runs before an update restart; answers its unregistering. */
  beforeRestart(step: () => Promise<void>): () => void {
    this.beforeRestartStep = step;
    return () => {
      if (this.beforeRestartStep === step) this.beforeRestartStep = null;
    };
  }

  /** Runs the registered step, then restarts; a failing step stops the restart. */
  async restart(): Promise<void> {
    if (!this.updater) return;
    try {
      await this.beforeRestartStep?.();
    } catch {
      throw new Error(RESTART_SAVE_FAILED);
    }
    await this.updater.restart();
  }

  get state(): { phase: string } {
    return { phase: this.updater ? "idle" : "disabled" };
  }

  start(): void {}
}

export const RELEASE_NOTES_TAB = "release-notes";

interface UpdateContextValue {
  version: string;
  state: { phase: string };
  controller: UpdateController;
  release: ReleaseRecord;
  /** Open application tabs; the only one is the release notes. */
  tabs: readonly string[];
  activeTab: string | null;
  openTab(id: string): void;
  closeTab(id: string): void;
  /** No application tab is shown any more; the tabs stay open. */
  leaveTab(): void;
}

const UpdateContext = createContext<UpdateContextValue | null>(null);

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
  const fallback = (release ?? BUILT_IN_RELEASE).version;
  const [version, setVersion] = useState(fallback);
  useEffect(() => {
    controller.start();
    if (!lifecycle.version) return;
    let live = true;
    lifecycle.version().then(
      (answer) => live && setVersion(answer),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [controller, lifecycle]);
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
  const value = useMemo(
    () => ({
      version,
      state: controller.state,
      controller,
      release: release ?? BUILT_IN_RELEASE,
      tabs,
      activeTab,
      openTab,
      closeTab,
      leaveTab,
    }),
    [version, controller, release, tabs, activeTab, openTab, closeTab, leaveTab],
  );
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}

/** The release notes of this build as plain text, until the notes page lands. */
export function ReleaseNotesPage() {
  const { release } = useUpdate();
  return (
    <article aria-label="Release notes" className="flex flex-col gap-2 p-6">
      <h2 className="text-lg font-semibold">Yorl {release.version}</h2>
      <p className="whitespace-pre-wrap text-content-secondary">{release.notes}</p>
    </article>
  );
}

export function useUpdate(): UpdateContextValue {
  const value = useContext(UpdateContext);
  if (!value) throw new Error("UpdateProvider is required");
  return value;
}

/** The update notice; nothing to announce while updates are disabled. */
export function UpdateToast() {
  useUpdate();
  return null;
}
