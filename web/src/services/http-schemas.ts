// The interface's shapes of the native start_http answer and of the events on its channel.
import { z } from "zod";
import { lazySchema } from "@/lib/lazy-schema";
import { RESPONSE_CONTENT_REF_SCHEMA } from "@/model/response-contracts";

const count = lazySchema(() => z.number().int().nonnegative());
const finite = lazySchema(() => z.number().finite().nonnegative());

/**
 * What the native side may inject: with header templates up to 32 pairs, each name up to
 * 256 characters and each value up to 8,192; the two standard formats stay well inside that.
 * An answer beyond these bounds is refused as a whole.
 */
export const INJECTED_TRACE_HEADER_LIMITS = Object.freeze({ pairs: 32, nameLength: 256, valueLength: 8192 });

const injectedTraceHeaders = lazySchema(() =>
  z
    .array(
      z.tuple([
        z.string().max(INJECTED_TRACE_HEADER_LIMITS.nameLength),
        z.string().max(INJECTED_TRACE_HEADER_LIMITS.valueLength),
      ]),
    )
    .max(INJECTED_TRACE_HEADER_LIMITS.pairs),
);

export const PIPELINE_TIMINGS_SCHEMA = lazySchema(() =>
  z.object({
    setupMs: finite,
    networkMs: finite,
    encryptionMs: finite,
    sqliteWriteMs: finite,
    storageBackpressureMs: finite,
    nativeTotalMs: finite,
  }),
);

const responseBase = lazySchema(() =>
  z.object({
    injectedTraceHeaders: injectedTraceHeaders.optional(),
    status: z.number().int(),
    statusText: z.string(),
    headers: z.array(z.tuple([z.string(), z.string()])),
    durationMs: z.number().nonnegative(),
    headersDurationMs: z.number().nonnegative().optional(),
    downloadDurationMs: z.number().nonnegative().optional(),
    httpVersion: z.string().optional(),
    localAddress: z.string().optional(),
    remoteAddress: z.string().optional(),
    pipelineTimings: PIPELINE_TIMINGS_SCHEMA.optional(),
  }),
);

/** The inline form is tried first; unknown keys are dropped. */
export const HTTP_RESPONSE_SCHEMA = lazySchema(() =>
  z.union([
    responseBase.extend({ bodyBase64: z.string() }),
    responseBase.extend({ content: RESPONSE_CONTENT_REF_SCHEMA }),
  ]),
);
export type HttpResponse = z.infer<typeof HTTP_RESPONSE_SCHEMA>;

export const HTTP_EVENT_SCHEMA = lazySchema(() =>
  z.discriminatedUnion("type", [
    z.object({ type: z.literal("headers"), totalBytes: finite.optional() }),
    z.object({ type: z.literal("progress"), receivedBytes: count, totalBytes: finite.optional() }),
    z.object({ type: z.literal("complete") }),
  ]),
);
export type HttpEvent = z.infer<typeof HTTP_EVENT_SCHEMA>;
