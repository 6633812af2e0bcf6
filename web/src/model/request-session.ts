// What the workbench holds for each open request between sends: the last answer or failure,
// whether a send runs, and which half of the request view has the focus.
import type { SecretConfirmation } from "./auth-defaults";

export interface RequestSession {
  response: unknown;
  error: string;
  sending: boolean;
  canvasFocus: "request" | "response";
  executionStartedAt?: number;
  cancelExecution?: () => void;
  resolvingDependencies?: boolean;
  dependencySteps?: unknown[];
  dependencyFailure?: boolean;
  /** With an error that a stored secret's unconfirmed destination caused: what confirming it keeps. */
  secretConfirmation?: SecretConfirmation | undefined;
}
