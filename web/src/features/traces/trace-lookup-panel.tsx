// The trace of one execution in the response's Trace tab: looked up through the request's
// tracing integration, loaded page by page, shown as statistics and a span tree.
import { ExternalLink, Search } from "lucide-react";
import { useApplicationServices } from "@/services";
import { useExtensionRegistry } from "@/features/extensions";
import type { TraceLookupProps } from "@/features/responses";
import { useCallback } from "react";
import { Button, Input, useTabState } from "@/ui";
import { BROWSER_OPEN_FAILED, traceBrowserUrl, type TraceLinkPresentation } from "./browser-url";
import { NO_TRACE_CONTEXT, TRACE_NOT_FOUND } from "./messages";
import { useRequestTracing } from "./tracing-context";
import { TraceStatistics } from "./trace-statistics";
import { TraceWaterfall } from "./trace-waterfall";
import type { TracePage } from "./types";
import { useTraceLookup, type TraceLookupStatus } from "./use-trace-lookup";

/** When the trace shown was read from the back end, as a time of day in the user's locale. */
export function formatLoadedAt(milliseconds: number): string {
  const time = new Date(milliseconds).toLocaleTimeString(undefined, {
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    hourCycle: "h23",
  });
  return `Loaded at ${time}`;
}

/** A page without trace: an exchange that carried no trace id at all, or a trace the back end does not have. */
function untracedSentence(snapshot: TracePage): string {
  const { injectedTraceId, lookupReference } = snapshot.correlation;
  return injectedTraceId === null && lookupReference === null ? NO_TRACE_CONTEXT : TRACE_NOT_FOUND;
}

function StatusLines({
  status,
  progress,
  message,
  available,
}: {
  status: TraceLookupStatus;
  progress: { loaded: number; total: number } | null;
  message: string;
  available: boolean;
}) {
  return (
    <>
      {status === "loading" && (
        <p role="status" className="text-ui-sm text-content-secondary">
          {progress ? `Loading spans… ${progress.loaded} / ${progress.total}` : "Finding this execution’s trace…"}
        </p>
      )}
      {status === "cancelled" && <p className="text-ui-sm text-content-tertiary">Trace lookup cancelled.</p>}
      {message !== "" && (
        <p role="alert" className="text-ui-sm text-accent-red">
          {message}
        </p>
      )}
      {!available && (
        <p className="text-ui-sm text-content-tertiary">This request’s tracing provider is unavailable or disabled.</p>
      )}
    </>
  );
}

export function TraceLookupPanel({
  workspaceId,
  documentId,
  startedAtMs,
  integrationId,
  findQuery = "",
  findMatchIndex = 0,
  onFindMatchCount,
  onOpenFind,
}: TraceLookupProps) {
  const prefix = `trace.${startedAtMs}.${integrationId}`;
  const [traceId, setTraceId] = useTabState(`${prefix}.traceId`, "");
  const [snapshot, setSnapshot] = useTabState<TracePage | null>(`${prefix}.snapshot`, null);
  const [loadedAt, setLoadedAt] = useTabState<number | null>(`${prefix}.loadedAt`, null);
  const keep = useCallback(
    (page: TracePage, at: number) => {
      setSnapshot(page);
      setLoadedAt(at);
    },
    [setSnapshot, setLoadedAt],
  );
  const lookup = useTraceLookup({ workspaceId, documentId, startedAtMs, integrationId }, snapshot, keep);
  const { status, message, progress, available } = lookup;
  const tracing = useRequestTracing();
  const registry = useExtensionRegistry();
  const services = useApplicationServices();
  const definition = tracing.definitions.find((d) => d.id === integrationId);
  const presentation =
    definition?.kind === "integration"
      ? (registry.integration(definition.provider) as TraceLinkPresentation | undefined)
      : undefined;
  const name = tracing.traces.find((t) => t.id === integrationId)?.name;
  const loading = status === "loading";
  const resolved = snapshot?.traceId ?? null;

  const start = () => {
    const manual = traceId.trim();
    void lookup.load(manual === "" ? undefined : manual); // reports its own failures
  };
  const openInBrowser = async () => {
    try {
      if (!definition || definition.kind !== "integration" || resolved === null) return;
      const url = traceBrowserUrl(definition, presentation, resolved, tracing.authContext.variables);
      await services.workspaceShell.openExternalUrl(url);
    } catch (failure) {
      lookup.setMessage(failure instanceof Error ? failure.message : BROWSER_OPEN_FAILED);
    }
  };

  return (
    <section aria-label="Trace lookup" className="flex min-h-0 flex-1 flex-col gap-ui-2 p-ui-3">
      <div className="flex flex-wrap items-start gap-ui-2">
        <div className="flex min-w-0 flex-1 flex-col">
          <div className="flex items-center gap-ui-2">
            <h3 className="text-ui-md font-semibold text-content-primary">Trace for this execution</h3>
            {typeof presentation?.traceUrl === "function" && (
              <Button
                type="button"
                variant="ghost"
                size="xs"
                disabled={resolved === null}
                onClick={() => void openInBrowser() /* shows its own failure */}
              >
                <ExternalLink aria-hidden="true" className="size-ui-3" />
                Open in browser
              </Button>
            )}
          </div>
          {name !== undefined && <span className="text-ui-xs text-content-tertiary">{name}</span>}
        </div>
        <Input
          aria-label="Trace ID"
          placeholder="Trace ID (optional)"
          maxLength={32}
          spellCheck={false}
          value={traceId}
          onChange={(event) => setTraceId(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") start();
          }}
          className="w-ui-context font-code"
        />
        {loading ? (
          <Button type="button" variant="secondary" size="sm" onClick={lookup.cancel}>
            Cancel
          </Button>
        ) : (
          <Button type="button" variant="brand" size="sm" disabled={!available} onClick={start}>
            Load trace
          </Button>
        )}
        <Button type="button" variant="ghost" size="icon" aria-label="Find in trace" onClick={onOpenFind}>
          <Search aria-hidden="true" className="size-ui-3" />
        </Button>
      </div>
      {snapshot?.traceId != null && <TraceStatistics snapshot={snapshot} startedAtMs={startedAtMs} />}
      {snapshot !== null && loadedAt !== null && (
        <p className="text-ui-xs text-content-tertiary">{formatLoadedAt(loadedAt)}</p>
      )}
      <StatusLines status={status} progress={progress} message={message} available={available} />
      {snapshot?.traceId != null ? (
        <TraceWaterfall
          key={`${prefix}:${snapshot.traceId}`}
          stateKey={`${prefix}:${snapshot.traceId}`}
          spans={snapshot.spans}
          rows={snapshot.rows}
          {...(snapshot.timing ?? {})}
          findQuery={findQuery}
          findMatchIndex={findMatchIndex}
          onFindMatchCount={onFindMatchCount}
        />
      ) : (
        snapshot !== null &&
        !loading && <p className="text-ui-sm text-content-tertiary">{untracedSentence(snapshot)}</p>
      )}
    </section>
  );
}
