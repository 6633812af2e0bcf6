// The trace of a sent request: looked up through the workspace's tracing integration and shown as
// statistics and a span tree with each span's details.
export {
  boundIntegrationAuth,
  endpointBinding,
  integrationEndpointReference,
  integrationSecretReference,
  keepIntegrationToken,
  resolveTraceConnection,
  withBoundEndpoint,
  type IntegrationDefinition,
} from "./connection";
export { traceBrowserUrl } from "./browser-url";
export { formatTraceDuration, formatTraceStart, spanSummary } from "./format";
export { TRACE_ERROR_MESSAGES } from "./messages";
export { loadAllTracePages } from "./paging";
export { deriveTraces, RequestTracingProvider, type RequestTracingProviderProps } from "./request-tracing";
export {
  RequestTracingContext,
  type RequestTracingContextValue,
  type TraceIntegrationEntry,
  useRequestTracing,
} from "./tracing-context";
export { TraceLookupPanel, TraceWaterfall } from "./deferred";
export { TraceCorrelationSummary, TraceStatistic } from "./trace-statistics";
export type { TraceWaterfallProps } from "./trace-waterfall";
export { SpanDetail } from "./span-inspector";
