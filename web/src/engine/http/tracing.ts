// Which trace integration and propagation a request carries, and the trace header rows the
// editor shows below the user's headers (the native side fills their values when sending).
import type { HeaderRow, Request } from "@/model/workspace";

export interface TraceHeaderTemplate {
  name: string;
  value: string;
}

export interface TraceIntegration {
  id: string;
  name?: string;
  enabled: boolean;
  tracing?: {
    propagation?: string;
    requestHeaders?: ReadonlyArray<TraceHeaderTemplate & { enabled?: boolean }>;
  };
}

export interface RequestTracing {
  integration: TraceIntegration | undefined;
  enabled: boolean;
  propagation: string;
}

/** The header names that carry trace context, as the native propagators know them. */
export const TRACE_CONTEXT_HEADERS = Object.freeze([
  "traceparent",
  "tracestate",
  "b3",
  "x-b3-traceid",
  "x-b3-spanid",
  "x-b3-sampled",
  "x-b3-flags",
]);

/** Names the native side fills in trace header templates; substitution leaves them alone. */
export const RESERVED_TRACE_TEMPLATES = Object.freeze(["$traceparent", "$b3", "$traceId", "$spanId"]);

export function resolveRequestTracing(
  request: Pick<Request, "tracing" | "tracePropagation">,
  integrations: readonly TraceIntegration[],
  workspacePropagation: string | undefined,
): RequestTracing {
  const chosenId = request.tracing?.integrationId;
  const integration =
    chosenId !== undefined
      ? integrations.find((candidate) => candidate.id === chosenId && candidate.enabled)
      : integrations.find((candidate) => candidate.enabled);
  const candidate = request.tracePropagation ?? workspacePropagation;
  const wanted = request.tracing?.enabled ?? (candidate !== undefined && candidate !== "off");
  const enabled = wanted && integration !== undefined;
  return {
    integration,
    enabled,
    propagation: enabled ? (integration.tracing?.propagation ?? candidate ?? "w3c") : "off",
  };
}

export interface GeneratedTraceRow extends HeaderRow {
  readOnly: true;
  readOnlyReason: string;
}

const PLACEHOLDER = /\{\{\s*\$(traceparent|b3|traceId|spanId)\s*\}\}/;

export function generatedTraceHeaders(
  request: Pick<Request, "headers" | "tracePropagation"> & { traceHeaderTemplates?: readonly TraceHeaderTemplate[] },
): GeneratedTraceRow[] {
  const propagation = request.tracePropagation;
  if (propagation === undefined || propagation === "off") return [];
  const own = new Set(request.headers.filter((header) => header.enabled).map((header) => header.name.toLowerCase()));
  if (TRACE_CONTEXT_HEADERS.some((name) => own.has(name))) return [];
  let templates: readonly TraceHeaderTemplate[] = request.traceHeaderTemplates ?? [];
  if (templates.length === 0) {
    if (propagation === "w3c") templates = [{ name: "traceparent", value: "{{$traceparent}}" }];
    else if (propagation === "b3") templates = [{ name: "b3", value: "{{$b3}}" }];
  }
  // A template that names a context header of its own, already set by the user, turns tracing off.
  if (templates.some((template) => PLACEHOLDER.test(template.value) && own.has(template.name.toLowerCase()))) return [];
  return templates
    .filter((template) => !own.has(template.name.toLowerCase()))
    .map((template, index) => ({
      id: `trace-generated-${index}`,
      name: template.name,
      value: template.value,
      enabled: true,
      readOnly: true,
      readOnlyReason: "Managed by tracing. Generated when this request is sent.",
    }));
}
