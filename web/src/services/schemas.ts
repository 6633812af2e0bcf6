// Shapes of the native answers the services object checks before handing them on.
import { z } from "zod";
import { lazySchema } from "@/lib/lazy-schema";

const count = lazySchema(() => z.number().int().nonnegative());

export const INTEGRATION_SUMMARIES_SCHEMA = lazySchema(() =>
  z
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
    .max(128),
);

type AttributeScalar = string | boolean | number;
export const ATTRIBUTE_SCALAR_SCHEMA: z.ZodType<AttributeScalar> = lazySchema(() =>
  z.union([z.string().max(4096), z.boolean(), z.number().finite()]),
);
export const ATTRIBUTE_VALUE_SCHEMA = lazySchema(() =>
  z.union([ATTRIBUTE_SCALAR_SCHEMA, z.array(ATTRIBUTE_SCALAR_SCHEMA).max(128)]),
);

export const SPAN_SCHEMA = lazySchema(() =>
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
        .record(z.string().max(128), ATTRIBUTE_VALUE_SCHEMA)
        .refine((value) => Object.keys(value).length <= 256),
    })
    .strict(),
);

const TRACE_ID_TEXT = lazySchema(() => z.string().max(32));

export const TRACE_PAGE_SCHEMA = lazySchema(() =>
  z
    .object({
      protocolVersion: z.literal(2),
      traceId: TRACE_ID_TEXT.nullable(),
      spans: z.array(SPAN_SCHEMA).max(500),
      total: z.number().int().min(0).max(50_000),
      timing: z.object({ startedAtUs: count, durationUs: count }).strict().optional(),
      nextCursor: z.string().max(100).nullable(),
      cached: z.boolean(),
      correlation: z
        .object({
          injectedTraceId: TRACE_ID_TEXT.nullable(),
          lookupReference: z
            .object({ id: TRACE_ID_TEXT, source: z.string().max(64), format: z.string().max(128) })
            .strict()
            .nullable(),
          resolvedTraceId: TRACE_ID_TEXT.nullable(),
        })
        .strict(),
      rows: z
        .array(
          z
            .object({
              spanId: z.string().max(64),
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
      const rowIds = new Set(page.rows.map((row) => row.spanId));
      const consistent =
        page.traceId === page.correlation.resolvedTraceId &&
        page.rows.length === page.spans.length &&
        rowIds.size === page.rows.length &&
        page.rows.every((row, index) => row.spanId === page.spans[index]!.id) &&
        page.total >= page.rows.length;
      if (!consistent) context.addIssue({ code: "custom", message: "Inconsistent normalized trace page" });
    }),
);
