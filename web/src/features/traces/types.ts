// The trace records as the interface holds them: the shapes the services object checks every
// native answer against.
import type { z } from "zod";
import type { SPAN_SCHEMA, TRACE_PAGE_SCHEMA } from "@/services";

export type TracePage = z.infer<typeof TRACE_PAGE_SCHEMA>;
export type Span = z.infer<typeof SPAN_SCHEMA>;
export type SpanRow = TracePage["rows"][number];
export type TraceTiming = NonNullable<TracePage["timing"]>;
export type CorrelationProvenance = TracePage["correlation"];

export interface TraceConnection {
  endpoint: string;
  headers: Array<[string, string]>;
}

export interface TraceQuery {
  connection?: TraceConnection;
  workspaceId: string;
  documentId: string;
  startedAtMs: number;
  integrationId: string;
  manualTraceId: string | null;
  search: string;
  cursor: string | null;
}

/** A trace id the native side accepts: 16 or 32 hexadecimal digits, not all zero. */
export function isValidTraceId(text: string): boolean {
  return /^(?:[0-9a-fA-F]{16}|[0-9a-fA-F]{32})$/.test(text) && !/^0+$/.test(text);
}
