// What the response side of a request document shows: the dynamic variables being resolved, the
// pending send, the failure, the response, or that nothing was sent yet.
import type { ReactNode } from "react";
import type { RequestSession } from "@/model/request-session";
import type { SecretConfirmation } from "@/model/auth-defaults";
import { Button } from "@/ui";
import type { ExecutionProgress } from "./request-execution";

/** The response-side views, supplied by the response viewer. */
export interface ResponseViews {
  response: (response: unknown) => ReactNode;
  pending?: (props: { progress: ExecutionProgress | null; elapsed: number; onCancel: () => void }) => ReactNode;
  error?: (message: string, confirm?: SecretConfirmation) => ReactNode;
  dependencies?: (props: { steps: unknown[]; failed: boolean; resolving: boolean; onCancel: () => void }) => ReactNode;
}

/** What a session has for the response side: dependency steps worth showing, and a response. */
export function responseState(session: RequestSession) {
  const steps = session.dependencySteps ?? [];
  const showsDependencies =
    steps.length > 0 && (session.dependencyFailure === true || session.resolvingDependencies === true);
  const hasResponse = session.response !== undefined && session.response !== null;
  return { steps, showsDependencies, hasResponse };
}

interface ResponseSideProps {
  session: RequestSession;
  views: ResponseViews;
  progress: ExecutionProgress | null;
  elapsed: number;
  historyAction?: ReactNode;
  onCancel(): void;
}

export function ResponseSide({
  session,
  views,
  progress,
  elapsed,
  historyAction,
  onCancel: cancel,
}: ResponseSideProps) {
  const { steps, showsDependencies, hasResponse } = responseState(session);
  if (showsDependencies && views.dependencies) {
    return (
      <section aria-label="Dynamic request execution" className="flex flex-1 flex-col gap-ui-2 p-ui-2">
        <div className="flex items-center justify-between">
          <h3 className="text-ui-sm font-medium">
            {session.resolvingDependencies ? "Resolving dynamic variables…" : "Could not resolve dynamic variables"}
          </h3>
          {session.resolvingDependencies && (
            <Button type="button" size="sm" variant="secondary" onClick={cancel}>
              Cancel
            </Button>
          )}
        </div>
        {views.dependencies({
          steps,
          failed: session.error !== "",
          resolving: session.resolvingDependencies === true,
          onCancel: cancel,
        })}
      </section>
    );
  }
  if (session.sending) {
    return views.pending ? (
      views.pending({ progress, elapsed, onCancel: cancel })
    ) : (
      <section aria-label="Response pending" className="flex flex-1 flex-col items-center justify-center gap-ui-2">
        <p className="text-ui-sm">Waiting for the response… {Math.round(elapsed)} ms</p>
        {progress && <p className="text-ui-xs text-content-tertiary">{progress.receivedBytes} bytes received</p>}
        <Button type="button" size="sm" variant="secondary" onClick={cancel}>
          Cancel
        </Button>
      </section>
    );
  }
  if (session.error !== "") {
    return views.error ? (
      views.error(session.error, session.secretConfirmation)
    ) : (
      <section aria-label="Request error" className="flex flex-1 flex-col gap-ui-2 p-ui-3">
        <div className="flex justify-end">{historyAction}</div>
        <p role="alert" className="text-ui-sm text-accent-red">
          {session.error}
        </p>
      </section>
    );
  }
  if (hasResponse) return views.response(session.response);
  return <NotSent corner={historyAction} />;
}

function NotSent({ corner }: { corner?: ReactNode }) {
  return (
    <section
      aria-label="Response not sent"
      className="relative flex flex-1 flex-col items-center justify-center gap-ui-1"
    >
      <div className="absolute right-ui-2 top-ui-2">{corner}</div>
      <p className="text-ui-md font-medium">Not sent</p>
      <p className="text-ui-sm text-content-tertiary">Send this request to inspect its response.</p>
    </section>
  );
}
