// The update state machine: one silent check at start, then checks, downloads and restarts
// that the user starts. `busy` serialises the asynchronous steps, so a second click never
// starts a second one; every failure leaves a phase from which the user can retry. A failed
// check drops the offer it replaces: what was on offer before may be gone, so the toast
// never offers to download it.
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
  /** The release a check found on offer that is older than the running one. */
  older?: OlderRelease;
}

/** What a check found when the server offers a release older than the running one. */
export interface OlderRelease {
  version: string;
  running: string;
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
  /** An update to install, nothing newer, or an older release on offer. */
  check(): Promise<UpdateHandle | OlderRelease | null>;
  restart(): Promise<void>;
}

/**
 * A check whose failure came without the shell's sentence: an answer of a shape this version
 * does not know. The shell says why for everything else, and blames the connection only when
 * nothing answered.
 */
export const CHECK_ANSWER_UNREADABLE = "Could not check for updates: the updater's answer is not one Yorl can read.";
export const DOWNLOAD_FAILED = "Could not download or verify the update. Try downloading again.";
export const RESTART_SAVE_FAILED = "Could not save your workspace. Resolve the save error before restarting to update.";
export const INSTALL_FAILED = "Could not install the update. Try Restart again.";
export const RESTART_FAILED =
  "The update is installed, but Yorl could not restart. Try Restart again or close and reopen Yorl.";

const doNothing = async () => {};

function commandSentence(error: unknown, fallback: string): string {
  return error instanceof CommandError && error.message !== "" ? error.message : fallback;
}

export class UpdateController {
  private state: UpdateState;
  private handle: UpdateHandle | null = null;
  private started = false;
  private busy = false;
  /** Set while a cancelled download is being answered. */
  private cancelling = false;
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
    this.set({ phase: "checking", error: undefined, notice: undefined, older: undefined });
    try {
      const answer = await this.adapter.check();
      const update = answer && "download" in answer ? answer : null;
      const older = answer && !("download" in answer) ? answer : undefined;
      this.replaceHandle(update);
      this.set({
        phase: update ? "available" : "idle",
        version: update?.version,
        notes: update?.notes,
        received: 0,
        total: undefined,
        older,
        notice: update ? "update" : manual ? "current" : undefined,
      });
    } catch (error) {
      // The shell says why (no answer, the status the server answered, a manifest it does not
      // trust, a redirect to another site); anything else is an answer this version cannot read.
      this.replaceHandle(null);
      this.set({
        phase: "idle",
        version: undefined,
        notes: undefined,
        received: 0,
        total: undefined,
        notice: "error",
        error: commandSentence(error, CHECK_ANSWER_UNREADABLE),
      });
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
      await update.download((received, total) => {
        if (!this.cancelling) this.set({ received, total });
      });
      if (this.cancelling) {
        // Finished before the shell saw the cancel: its bytes are released too.
        await update.close().catch(() => {});
        this.dropCancelled();
        return;
      }
      this.set({ phase: "downloaded", notice: "update" });
    } catch (error) {
      if (this.cancelling) {
        this.dropCancelled();
        return;
      }
      // The shell says which step failed (no answer, the status the server answered, how far
      // the download got before it broke off, too slow a transfer, the size, the signature,
      // the disk); anything else gets the general sentence.
      this.set({ phase: "available", notice: "error", error: commandSentence(error, DOWNLOAD_FAILED) });
    } finally {
      this.cancelling = false;
      this.busy = false;
    }
  }

  /**
   * Stops the download under way. The shell ends it when the update is closed, and the slot is
   * free once the download has answered; the offer goes with it, and a later check finds it
   * again.
   */
  async cancel(): Promise<void> {
    const update = this.handle;
    if (!update || this.state.phase !== "downloading" || this.cancelling) return;
    this.cancelling = true;
    this.set({ notice: undefined });
    await update.close().catch(() => {});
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

  private replaceHandle(update: UpdateHandle | null): void {
    const earlier = this.handle;
    this.handle = update;
    if (earlier && earlier !== update) earlier.close().catch(() => {});
  }

  private dropCancelled(): void {
    this.handle = null;
    this.set({ phase: "idle", version: undefined, notes: undefined, received: 0, total: undefined, notice: undefined });
  }

  private set(change: Partial<UpdateState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}
