// Which of the workspace's integrations can serve traces, as the request editor, the response
// panel and the trace view learn it: the native summaries where the native side answers, else
// what the registered presentations say.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { useApplicationServices } from "@/services";
import { useExtensionRegistry, type ExtensionRegistry } from "@/features/extensions";
import { resolveRequestTracing } from "@/engine";
import { ResponseTracingProvider, type ResponseTracing } from "@/features/responses";
import { TraceLookupPanel } from "./deferred";
import {
  RequestTracingContext,
  type IntegrationResources,
  type IntegrationSummary,
  type RequestTracingContextValue,
  type TraceIntegrationEntry,
  type TracingAuthContext,
} from "./tracing-context";

/** The trace-capable integrations among the definitions, in their order. */
export function deriveTraces(
  definitions: IntegrationResources,
  summaries: readonly IntegrationSummary[],
  registry: Pick<ExtensionRegistry, "integration">,
): TraceIntegrationEntry[] {
  const entries: TraceIntegrationEntry[] = [];
  for (const resource of definitions) {
    if (resource.kind !== "integration") continue;
    const summary = summaries.find((candidate) => candidate.id === resource.id);
    const presentation = registry.integration(resource.provider);
    const registered = Array.isArray(presentation?.capabilities)
      ? presentation.capabilities.filter((c): c is string => typeof c === "string")
      : undefined;
    const capabilities = summary?.capabilities ?? registered ?? [];
    if (!capabilities.includes("traces")) continue;
    entries.push({
      id: resource.id,
      name: resource.name,
      enabled: resource.enabled,
      available: summary ? summary.available : presentation !== undefined,
      capabilities: [...capabilities],
    });
  }
  return entries;
}

function useSummaries(workspaceId: string, definitions: IntegrationResources): IntegrationSummary[] {
  const { observability } = useApplicationServices();
  const [summaries, setSummaries] = useState<IntegrationSummary[]>([]);
  // Asked again when an integration is added, removed, renamed, switched or moved to another provider.
  const listKey = JSON.stringify(
    definitions.flatMap((r) => (r.kind === "integration" ? [[r.id, r.name, r.provider, r.enabled]] : [])),
  );
  useEffect(() => {
    // A summary only tells about an integration the workspace defines: with none, none is asked for.
    if (listKey === "[]") {
      setSummaries((known) => (known.length === 0 ? known : []));
      return;
    }
    let current = true;
    observability.integrations(workspaceId).then(
      (answer) => {
        if (current) setSummaries(answer as IntegrationSummary[]);
      },
      () => {
        if (current) setSummaries([]);
      },
    );
    return () => {
      current = false;
    };
  }, [observability, workspaceId, listKey]);
  return summaries;
}

export interface RequestTracingProviderProps extends Omit<RequestTracingContextValue, "traces" | "authContext"> {
  authContext: TracingAuthContext;
  children: ReactNode;
}

const renderLookup: ResponseTracing["renderLookup"] = (props) => <TraceLookupPanel {...props} />;

export function RequestTracingProvider({ children, ...props }: RequestTracingProviderProps) {
  const registry = useExtensionRegistry();
  const summaries = useSummaries(props.workspaceId, props.definitions);
  const traces = useMemo(
    () => deriveTraces(props.definitions, summaries, registry),
    [props.definitions, summaries, registry],
  );
  const { workspaceId, definitions, authContext, addProvider, request, workspacePropagation } = props;
  const value = useMemo(
    (): RequestTracingContextValue => ({
      workspaceId,
      definitions,
      traces,
      authContext,
      addProvider,
      request,
      workspacePropagation,
    }),
    [workspaceId, definitions, traces, authContext, addProvider, request, workspacePropagation],
  );
  const response = useMemo((): ResponseTracing => {
    const hasProvider = registry.integrations.some(
      (record) => Array.isArray(record.capabilities) && record.capabilities.includes("traces"),
    );
    if (!request) return { hasProvider, renderLookup };
    const integrations = definitions.flatMap((r) => (r.kind === "integration" ? [r] : []));
    const tracing = resolveRequestTracing(request, integrations, workspacePropagation);
    const integrationId = tracing.integration?.id;
    return {
      hasProvider,
      request: { enabled: tracing.enabled, ...(integrationId !== undefined ? { integrationId } : {}) },
      renderLookup,
    };
  }, [registry, request, definitions, workspacePropagation]);
  return (
    <RequestTracingContext.Provider value={value}>
      <ResponseTracingProvider value={response}>{children}</ResponseTracingProvider>
    </RequestTracingContext.Provider>
  );
}
