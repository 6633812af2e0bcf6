// Shapes of the native answers the services object checks before handing them on.
import { z } from "zod";
import { RESPONSE_CONTENT_REF_SCHEMA } from "@/features/responses/contracts";

// The stored-body shapes belong to the responses feature; the services object checks with them.
export {
  CONTENT_INFO_SCHEMA,
  CONTENT_OPERATION_RESULT_SCHEMA,
  CONTENT_WINDOW_SCHEMA,
  LINE_PAGE_SCHEMA,
  RESPONSE_CONTENT_REF_SCHEMA,
  SEARCH_PAGE_SCHEMA,
} from "@/features/responses/contracts";

const count = z.number().int().nonnegative();
const finite = z.number().finite().nonnegative();

export const PIPELINE_TIMINGS_SCHEMA = z.object({
  setupMs: finite,
  networkMs: finite,
  encryptionMs: finite,
  sqliteWriteMs: finite,
  storageBackpressureMs: finite,
  nativeTotalMs: finite,
});

const responseBase = z.object({
  injectedTraceHeaders: z
    .array(z.tuple([z.string().max(64), z.string().max(128)]))
    .max(4)
    .optional(),
  status: z.number().int(),
  statusText: z.string(),
  headers: z.array(z.tuple([z.string(), z.string()])),
  durationMs: z.number(),
  headersDurationMs: z.number().optional(),
  downloadDurationMs: z.number().optional(),
  httpVersion: z.string(),
  localAddress: z.string().optional(),
  remoteAddress: z.string().optional(),
  pipelineTimings: PIPELINE_TIMINGS_SCHEMA.optional(),
});

export const HTTP_RESPONSE_SCHEMA = z.union([
  responseBase.extend({ bodyBase64: z.string() }),
  responseBase.extend({ content: RESPONSE_CONTENT_REF_SCHEMA }),
]);
export type HttpResponse = z.infer<typeof HTTP_RESPONSE_SCHEMA>;

export const HTTP_EVENT_SCHEMA = z.discriminatedUnion("type", [
  z.object({ type: z.literal("headers"), totalBytes: count.optional() }),
  z.object({ type: z.literal("progress"), receivedBytes: count, totalBytes: count.optional() }),
  z.object({ type: z.literal("complete") }),
]);

export const INTEGRATION_SUMMARIES_SCHEMA = z
  .array(
    z
      .object({
        id: z.string().max(128),
        name: z.string().max(256),
        enabled: z.boolean(),
        available: z.boolean(),
        capabilities: z.array(z.string().max(64)).max(16),
      })
      .strict(),
  )
  .max(128);

type AttributeValue = string | boolean | number;
const attributeScalar: z.ZodType<AttributeValue> = z.union([z.string().max(4096), z.boolean(), z.number().finite()]);

export const TRACE_PAGE_SCHEMA = z
  .object({
    protocolVersion: z.literal(2),
    traceId: z.string().max(32).nullable(),
    spans: z
      .array(
        z
          .object({
            id: z.string().min(1).max(64),
            parentSpanId: z.string().min(1).max(64).nullable(),
            service: z.string().max(256),
            operation: z.string().max(256),
            startedAtUs: count,
            durationUs: count,
            status: z.enum(["unset", "ok", "error"]),
            attributes: z
              .record(z.string().max(128), z.union([attributeScalar, z.array(attributeScalar).max(128)]))
              .refine((value) => Object.keys(value).length <= 256),
          })
          .strict(),
      )
      .max(500),
    total: z.number().int().min(0).max(50_000),
    timing: z.object({ startedAtUs: count, durationUs: count }).strict().optional(),
    nextCursor: z.string().max(100).nullable(),
    cached: z.boolean(),
    correlation: z
      .object({
        injectedTraceId: z.string().nullable(),
        lookupReference: z.object({ id: z.string(), source: z.string(), format: z.string() }).strict().nullable(),
        resolvedTraceId: z.string().nullable(),
      })
      .strict(),
    rows: z
      .array(
        z
          .object({
            spanId: z.string(),
            depth: z.number().int().min(0).max(49_999),
            hasChildren: z.boolean(),
            matchesSearch: z.boolean(),
          })
          .strict(),
      )
      .max(500),
  })
  .strict()
  .superRefine((page, context) => {
    const ids = new Set(page.spans.map((span) => span.id));
    const consistent =
      page.traceId === page.correlation.resolvedTraceId &&
      page.rows.length === page.spans.length &&
      ids.size === page.spans.length &&
      page.rows.every((row, index) => row.spanId === page.spans[index]!.id) &&
      page.total >= page.rows.length;
    if (!consistent) context.addIssue({ code: "custom", message: "Inconsistent normalized trace page" });
  });
