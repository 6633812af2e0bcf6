// One document view's sends: at most one run at a time, each with a run number so that a run
// that was cancelled or superseded changes nothing when it finally settles, and each recorded
// in the request history at most once, and only after the request left for the network.
import { SecretRefusedError, type AuthContext } from "@/engine";
import type { ExecutionOutcome, HistoryExecution } from "@/features/persistence";
import type { Request } from "@/model/workspace";
import { errorMessage } from "@/lib/errors";
import type { SecretConfirmation } from "@/model/auth-defaults";

export const REQUEST_CANCELED = "Request canceled.";
export const HISTORY_SAVE_FAILED = "Could not save request history. The response is still available in this tab.";

export interface ExecutionProgress {
  receivedBytes: number;
  totalBytes?: number;
}

export interface ExecutionSessionPatch {
  response?: unknown;
  error?: string;
  sending?: boolean;
  executionStartedAt?: number | undefined;
  cancelExecution?: (() => void) | undefined;
  resolvingDependencies?: boolean;
  dependencySteps?: unknown[];
  dependencyFailure?: boolean;
  secretConfirmation?: SecretConfirmation | undefined;
}

export interface SendOptions {
  signal: AbortSignal;
  onProgress: (progress: ExecutionProgress) => void;
  onDispatch: () => void;
}

/** What resolving the dynamic variables of the root request gives the send. */
export interface DynamicResolution {
  values: Record<string, string>;
  sensitiveNames: ReadonlySet<string>;
}

export interface ExecutionPorts {
  /** Resolves the request's dynamic variables; absent when the workspace has none. */
  resolveDynamic?: (
    request: Request,
    signal: AbortSignal,
    onSteps: (steps: unknown[]) => void,
  ) => Promise<DynamicResolution>;
  /** Hands a failed resolution's cache and steps back; true when the error was such a failure. */
  onResolutionFailure?: (error: unknown) => boolean;
  send: (request: Request, authContext: AuthContext, options: SendOptions) => Promise<unknown>;
  history?: {
    append(workspace: string, execution: HistoryExecution): Promise<string>;
    retainAttachments(workspace: string): () => void;
  };
  onSessionChange: (patch: ExecutionSessionPatch) => void;
  onProgress: (progress: ExecutionProgress | null) => void;
  onHistoryError: (message: string) => void;
  /** Wall-clock milliseconds for history, high-resolution time for the elapsed counter. */
  now?: () => number;
  clock?: () => number;
}

export interface RunInput {
  workspaceId: string;
  documentId: string;
  name: string;
  kind: "http" | "graphql";
  request: Request;
  /** The deep copy history keeps. */
  snapshot: Request;
  authContext: AuthContext;
}

export class RequestExecution {
  private run = 0;
  private active: { number: number; controller: AbortController; cancel: () => void } | null = null;

  constructor(private readonly ports: ExecutionPorts) {}

  get running(): boolean {
    return this.active !== null;
  }

  /** Starts a run; a second send while one runs is ignored (answers false). */
  send(input: RunInput): boolean {
    if (this.active) return false;
    const ports = this.ports;
    const number = ++this.run;
    const controller = new AbortController();
    const now = ports.now ?? Date.now;
    const startedAt = now();
    const isCurrent = () => this.active?.number === number;
    let dispatched = false;
    let recorded = false;
    const release = ports.history?.retainAttachments(input.workspaceId) ?? (() => {});

    const record = (outcome: ExecutionOutcome, response: unknown, error: string) => {
      if (recorded || !dispatched) return;
      recorded = true;
      const history = ports.history;
      if (!history) {
        release();
        return;
      }
      history
        .append(input.workspaceId, {
          documentId: input.documentId,
          name: input.name,
          kind: input.kind,
          editor: input.snapshot,
          response,
          error,
          outcome,
          startedAt,
          durationMs: now() - startedAt,
        })
        .catch(() => ports.onHistoryError(HISTORY_SAVE_FAILED))
        .finally(release);
    };

    const cancel = () => {
      if (!isCurrent()) return;
      record("cancelled", null, REQUEST_CANCELED);
      controller.abort();
      this.active = null;
      ports.onProgress(null);
      // The cancel is said where the response would be: an earlier response left on screen
      // would read as the answer to the request just sent.
      ports.onSessionChange({
        sending: false,
        executionStartedAt: undefined,
        cancelExecution: undefined,
        resolvingDependencies: false,
        error: REQUEST_CANCELED,
      });
    };
    this.active = { number, controller, cancel };
    ports.onProgress(null);
    ports.onSessionChange({
      sending: true,
      executionStartedAt: (ports.clock ?? (() => performance.now()))(),
      dependencySteps: [],
      dependencyFailure: false,
      resolvingDependencies: true,
      error: "",
      secretConfirmation: undefined,
      cancelExecution: cancel,
    });

    const onProgress = (progress: ExecutionProgress) => {
      if (isCurrent()) ports.onProgress(progress);
    };

    void (async () => {
      try {
        let authContext = input.authContext;
        if (ports.resolveDynamic) {
          const resolved = await ports.resolveDynamic(input.request, controller.signal, (steps) => {
            if (isCurrent()) ports.onSessionChange({ dependencySteps: steps });
          });
          if (!isCurrent()) return;
          const sensitive = new Set([...(authContext.sensitiveVariableNames ?? []), ...resolved.sensitiveNames]);
          authContext = {
            ...authContext,
            variables: { ...authContext.variables, ...resolved.values },
            sensitiveVariableNames: [...sensitive],
          };
        }
        if (isCurrent()) ports.onSessionChange({ resolvingDependencies: false });
        const response = await ports.send(input.request, authContext, {
          signal: controller.signal,
          onProgress,
          onDispatch: () => {
            dispatched = true;
          },
        });
        if (!isCurrent()) return;
        ports.onSessionChange({ response });
        record("response", response, "");
      } catch (error) {
        if (!isCurrent()) return;
        const message = errorMessage(error, "The request failed.");
        const patch: ExecutionSessionPatch = { error: message };
        if (error instanceof SecretRefusedError && error.confirm) patch.secretConfirmation = error.confirm;
        if (ports.onResolutionFailure?.(error)) {
          patch.dependencyFailure = true;
          patch.resolvingDependencies = false;
        }
        ports.onSessionChange(patch);
        record(controller.signal.aborted ? "cancelled" : "error", null, message);
      } finally {
        if (!recorded) release();
        if (isCurrent()) {
          this.active = null;
          ports.onProgress(null);
          ports.onSessionChange({ sending: false, executionStartedAt: undefined, cancelExecution: undefined });
        }
      }
    })();
    return true;
  }

  /** Cancels the running send; answers false when nothing ran. */
  cancel(): boolean {
    if (!this.active) return false;
    this.active.cancel();
    return true;
  }
}
