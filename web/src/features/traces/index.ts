// What other parts of the interface use of trace lookup; its other files are its own.
export {
  endpointBinding,
  integrationEndpointReference,
  integrationSecretReference,
  resolveTraceConnection,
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
