// What the response half shows while a request runs and after it failed.
import { useEffect, useState, type ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Button, ShortcutKey } from "@/ui";
import { pendingMessage } from "./response-details";

export const PENDING_TAB_LABELS = ["Response", "Headers", "Cookie", "Timeline", "Trace", "Request"] as const;

export function ResponseFrame({
  label,
  pending,
  headerAction,
  children,
}: {
  label: string;
  pending: boolean;
  headerAction?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section aria-label={label} className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center gap-ui-2 border-b border-border-subtle px-ui-3 py-ui-1">
        <div role="tablist" aria-label="Response details" className="flex gap-ui-1">
          {pending ? (
            PENDING_TAB_LABELS.map((tab) => (
              <button
                key={tab}
                type="button"
                role="tab"
                aria-selected={false}
                disabled
                className="h-control-sm px-ui-2 text-ui-sm text-content-quaternary"
              >
                {tab}
              </button>
            ))
          ) : (
            <button type="button" role="tab" aria-selected className="h-control-sm px-ui-2 text-ui-sm text-accent-red">
              Error
            </button>
          )}
        </div>
        {headerAction && <div className="ml-auto">{headerAction}</div>}
      </div>
      {children}
    </section>
  );
}

export function RequestErrorPanel({
  message,
  headerAction,
  onConfirm,
}: {
  message: string;
  headerAction?: ReactNode;
  /** The one action the failure offers: confirming the destination a stored secret is refused for. */
  onConfirm?: () => void;
}) {
  return (
    <ResponseFrame label="Request error" pending={false} headerAction={headerAction}>
      <p role="alert" className="m-ui-4 whitespace-pre-wrap text-ui-md text-accent-red">
        {message}
      </p>
      {onConfirm && (
        <div className="mx-ui-4">
          <Button type="button" size="sm" variant="secondary" onClick={onConfirm}>
            Confirm destination
          </Button>
        </div>
      )}
    </ResponseFrame>
  );
}

export function ResponsePendingPanel({
  graphql = false,
  onCancel,
  progress,
  elapsed,
}: {
  graphql?: boolean;
  onCancel?: () => void;
  progress?: { receivedBytes: number; totalBytes?: number };
  elapsed: number;
}) {
  const [cancel] = useState(() => ({ current: onCancel }));
  cancel.current = onCancel;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape") cancel.current?.();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [cancel]);
  return (
    <ResponseFrame label="Response pending" pending>
      <div className="flex flex-1 flex-col items-center justify-center gap-ui-2 text-ui-md text-content-secondary">
        <span
          aria-hidden="true"
          className={mergeClassNames(
            "size-ui-2 animate-pulse rounded-full",
            graphql ? "bg-action-graphql" : "bg-action-emerald",
          )}
        />
        <p role="status">{pendingMessage(progress)}</p>
        <p className="font-code text-ui-sm text-content-tertiary">{elapsed.toFixed(1)} ms</p>
        <p className="flex items-center gap-ui-1 text-ui-sm text-content-tertiary">
          Press <ShortcutKey>Esc</ShortcutKey> to cancel
        </p>
      </div>
    </ResponseFrame>
  );
}
