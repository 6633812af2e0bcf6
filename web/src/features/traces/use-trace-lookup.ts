// One panel's trace load: one at a time, cancellable, every page checked, the result kept as
// the tab's snapshot; started on its own shortly after the panel shows an available integration.
import { useCallback, useEffect, useRef, useState } from "react";
import { useApplicationServices } from "@/services";
import { normalizeAuth } from "@/model/auth-defaults";
import { resolveTraceConnection } from "./connection";
import { INVALID_MANUAL_TRACE_ID, traceFailureMessage } from "./messages";
import { loadAllTracePages } from "./paging";
import { useRequestTracing } from "./tracing-context";
import { isValidTraceId, type TracePage } from "./types";

export type TraceLookupStatus = "idle" | "loading" | "ready" | "error" | "cancelled";

export interface TraceLookupTarget {
  workspaceId: string;
  documentId: string;
  startedAtMs: number;
  integrationId: string;
}

/** How long a shown panel waits before it loads on its own; leaving sooner sends nothing. */
export const AUTO_START_DELAY_MS = 200;

/**
 * `keep` is given each loaded trace with the time it arrived. Every load, "Load trace" included,
 * asks the trace back end again for the first page, so that time is when the trace shown was read.
 */
export function useTraceLookup(
  target: TraceLookupTarget,
  snapshot: TracePage | null,
  keep: (page: TracePage, loadedAtMs: number) => void,
) {
  const services = useApplicationServices();
  const tracing = useRequestTracing();
  const [status, setStatus] = useState<TraceLookupStatus>("idle");
  const [message, setMessage] = useState("");
  const [progress, setProgress] = useState<{ loaded: number; total: number } | null>(null);
  const running = useRef<AbortController | null>(null);
  const latest = useRef({ services, tracing, keep });
  latest.current = { services, tracing, keep };
  const { workspaceId, documentId, startedAtMs, integrationId } = target;

  const load = useCallback(
    async (manualTraceId?: string) => {
      if (running.current) return;
      if (manualTraceId !== undefined && !isValidTraceId(manualTraceId)) {
        setMessage(INVALID_MANUAL_TRACE_ID);
        return;
      }
      const controller = new AbortController();
      running.current = controller;
      const isCurrent = () => running.current === controller && !controller.signal.aborted;
      setStatus("loading");
      setMessage("");
      setProgress(null);
      try {
        const { services, tracing } = latest.current;
        const authContext = {
          variables: tracing.authContext.variables,
          workspaceProfiles: tracing.authContext.workspaceProfiles.map((p) => ({ ...p, auth: normalizeAuth(p.auth) })),
        };
        const definition = tracing.definitions.find((d) => d.id === integrationId);
        const connection =
          definition && definition.kind === "integration"
            ? await resolveTraceConnection(
                definition,
                workspaceId,
                authContext,
                {
                  ...services,
                  onTokenObtained: tracing.authContext.onTokenObtained,
                  // The integration's own record is read with the environment chosen by then.
                  variablesNow: () => latest.current.tracing.authContext.variables,
                },
                controller.signal,
              )
            : undefined;
        const page = await loadAllTracePages(
          services.observability,
          {
            ...(connection ? { connection } : {}),
            workspaceId,
            integrationId,
            documentId,
            startedAtMs,
            manualTraceId: manualTraceId ?? null,
            search: "",
          },
          controller.signal,
          (loaded, total) => {
            if (isCurrent()) setProgress({ loaded, total });
          },
        );
        if (!isCurrent()) return;
        latest.current.keep(page, Date.now());
        setStatus("ready");
      } catch (failure) {
        if (!isCurrent()) return;
        setMessage(traceFailureMessage(failure));
        setStatus("error");
      } finally {
        if (running.current === controller) running.current = null;
      }
    },
    [workspaceId, documentId, startedAtMs, integrationId],
  );

  const cancel = useCallback(() => {
    running.current?.abort();
    running.current = null;
    setStatus("cancelled");
  }, []);

  const available = tracing.traces.some((t) => t.id === integrationId && t.enabled && t.available);
  const hasSnapshot = snapshot !== null;
  useEffect(() => {
    if (hasSnapshot || !available) return;
    // load() turns every failure into the panel's message; it never rejects.
    const timer = setTimeout(() => void load(), AUTO_START_DELAY_MS);
    return () => {
      clearTimeout(timer);
      running.current?.abort();
      running.current = null;
    };
  }, [hasSnapshot, available, load]);
  useEffect(
    () => () => {
      running.current?.abort();
      running.current = null;
    },
    [],
  );

  return { status, message, setMessage, progress, load, cancel, available };
}
