// The update state machine: one silent check at start, then checks, downloads and restarts
// that the user starts. `busy` serialises the asynchronous steps, so a second click never
// starts a second one; every failure leaves a phase from which the user can retry.
import { CommandError } from "@/lib/errors";

export type UpdatePhase =
  "idle" | "disabled" | "checking" | "available" | "downloading" | "downloaded" | "installing" | "installed";

export type UpdateNotice = "update" | "current" | "error";

export interface UpdateState {
  phase: UpdatePhase;
  received: number;
  total?: number;
  version?: string;
  notes?: string;
  notice?: UpdateNotice;
  error?: string;
}

/** An available update, as the updater adapter hands it over. */
export interface UpdateHandle {
  version: string;
  notes: string;
  download(progress: (received: number, total: number | undefined) => void): Promise<void>;
  install(): Promise<void>;
  close(): Promise<void>;
}

export interface UpdaterAdapter {
  check(): Promise<UpdateHandle | null>;
  restart(): Promise<void>;
}

export const CHECK_FAILED = "Could not check for updates. Check your connection and try again.";
export const DOWNLOAD_FAILED = "Could not download or verify the update. Try downloading again.";
export const RESTART_SAVE_FAILED = "Could not save your workspace. Resolve the save error before restarting to update.";
export const INSTALL_FAILED = "Could not install the update. Try Restart again.";
export const RESTART_FAILED =
  "The update is installed, but Yorl could not restart. Try Restart again or close and reopen Yorl.";

const doNothing = async () => {};

export class UpdateController {
  private state: UpdateState;
  private handle: UpdateHandle | null = null;
  private started = false;
  private busy = false;
  private readonly listeners = new Set<() => void>();
  private prepareRestart: () => Promise<void> = doNothing;

  constructor(private readonly adapter?: UpdaterAdapter) {
    this.state = { phase: adapter ? "idle" : "disabled", received: 0 };
  }

  getSnapshot = (): UpdateState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Registers the one step that runs before an update restart; answers its unregistering. */
  beforeRestart(hook: () => Promise<void>): () => void {
    this.prepareRestart = hook;
    return () => {
      if (this.prepareRestart === hook) this.prepareRestart = doNothing;
    };
  }

  start(): void {
    if (this.started) return;
    this.started = true;
    void this.check(false);
  }

  async check(manual = true): Promise<void> {
    if (!this.adapter || this.busy) return;
    if (this.state.phase === "downloaded" || this.state.phase === "installed") {
      this.set({ notice: "update" });
      return;
    }
    this.busy = true;
    const before = this.state.phase;
    this.set({ phase: "checking", error: undefined, notice: undefined });
    try {
      const update = await this.adapter.check();
      const earlier = this.handle;
      this.handle = update;
      if (earlier && earlier !== update) earlier.close().catch(() => {});
      this.set({
        phase: update ? "available" : "idle",
        version: update?.version,
        notes: update?.notes,
        received: 0,
        total: undefined,
        notice: update ? "update" : manual ? "current" : undefined,
      });
    } catch {
      this.set({ phase: before, notice: "error", error: CHECK_FAILED });
    } finally {
      this.busy = false;
    }
  }

  async download(): Promise<void> {
    const update = this.handle;
    if (!update || this.busy || this.state.phase !== "available") return;
    this.busy = true;
    this.set({ phase: "downloading", received: 0, total: undefined, notice: "update", error: undefined });
    try {
      await update.download((received, total) => this.set({ received, total }));
      this.set({ phase: "downloaded", notice: "update" });
    } catch (error) {
      // The shell says which step failed (the connection, the size, the signature, the disk);
      // anything else gets the general sentence.
      const sentence = error instanceof CommandError && error.message !== "" ? error.message : DOWNLOAD_FAILED;
      this.set({ phase: "available", notice: "error", error: sentence });
    } finally {
      this.busy = false;
    }
  }

  async restart(): Promise<void> {
    const update = this.handle;
    const phase = this.state.phase;
    if (!update || !this.adapter || this.busy || (phase !== "downloaded" && phase !== "installed")) return;
    this.busy = true;
    let failure = RESTART_SAVE_FAILED;
    try {
      await this.prepareRestart();
      if (this.state.phase !== "installed") {
        this.set({ phase: "installing", notice: "update", error: undefined });
        failure = INSTALL_FAILED;
        await update.install();
        this.set({ phase: "installed" });
      }
      failure = RESTART_FAILED;
      await this.adapter.restart();
    } catch {
      this.set({
        phase: this.state.phase === "installed" ? "installed" : "downloaded",
        notice: "error",
        error: failure,
      });
    } finally {
      this.busy = false;
    }
  }

  async activate(): Promise<void> {
    const { phase } = this.state;
    if (phase === "available") return this.download();
    if (phase === "downloaded" || phase === "installed") return this.restart();
    return this.check();
  }

  present(): void {
    if (!this.handle) return;
    // A failure before anything was downloaded is old news: what is on offer may have changed
    // since, so look again instead of showing it. A failure after the download keeps its
    // notice, whose action retries the restart.
    if (this.state.error && this.state.phase === "available") {
      void this.check();
      return;
    }
    this.set({ notice: this.state.error ? "error" : "update" });
  }

  dismiss(): void {
    this.set({ notice: undefined });
  }

  private set(change: Partial<UpdateState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}
