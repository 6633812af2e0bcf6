// The exchange records the transport wrapper builds and request sessions and history keep.
// Every schema lets unknown keys pass through, so that newer records survive older readers.
import { z } from "zod";
import { lazySchema } from "@/lib/lazy-schema";
import { PIPELINE_TIMINGS_SCHEMA } from "@/services";

const finite = lazySchema(() => z.number().finite());
const size = lazySchema(() => z.number().finite().nonnegative());
const headerPairs = lazySchema(() => z.array(z.tuple([z.string(), z.string()])));

const FILE_SUMMARY_SCHEMA = lazySchema(() =>
  z.looseObject({ fileName: z.string(), byteLength: size, mediaType: z.string() }),
);

export const REQUEST_SNAPSHOT_SCHEMA = lazySchema(() =>
  z.looseObject({
    url: z.string(),
    method: z.string(),
    headers: headerPairs,
    bodyBase64: z.string().nullable(),
    bodySummary: z
      .union([
        FILE_SUMMARY_SCHEMA.extend({ kind: z.literal("file") }),
        z.looseObject({
          kind: z.literal("multipart"),
          partCount: z.number().int().nonnegative(),
          files: z.array(FILE_SUMMARY_SCHEMA),
        }),
      ])
      .optional(),
  }),
);
export type RequestSnapshot = z.infer<typeof REQUEST_SNAPSHOT_SCHEMA>;

export const EXCHANGE_TIMELINE_SCHEMA = lazySchema(() =>
  z.looseObject({
    startedAtMs: finite,
    prepareMs: finite,
    waitingMs: finite,
    downloadMs: finite,
    completedAtMs: finite,
    request: REQUEST_SNAPSHOT_SCHEMA,
    displayRequest: REQUEST_SNAPSHOT_SCHEMA.optional(),
    followRedirects: z.boolean(),
    usesCookieJar: z.boolean(),
    timeoutMs: finite,
    processing: PIPELINE_TIMINGS_SCHEMA.extend({
      ipcMs: size.optional(),
      contentReadMs: size.optional(),
      displayReadyMs: size.optional(),
    })
      .loose()
      .optional(),
  }),
);
export type ExchangeTimeline = z.infer<typeof EXCHANGE_TIMELINE_SCHEMA>;

const responseDetails = {
  headersDurationMs: finite.optional(),
  downloadDurationMs: finite.optional(),
  httpVersion: z.string().optional(),
  localAddress: z.string().optional(),
  remoteAddress: z.string().optional(),
};

export const CONTENT_EXCHANGE_SCHEMA = lazySchema(() =>
  z.looseObject({
    protocolVersion: z.literal(2),
    request: REQUEST_SNAPSHOT_SCHEMA,
    response: z.looseObject({
      url: z.string(),
      status: finite,
      statusText: z.string(),
      headers: headerPairs,
      byteLength: size,
      durationMs: finite,
      ...responseDetails,
    }),
    content: z.looseObject({
      id: z.string().min(1),
      byteLength: size,
      mediaType: z.string().optional(),
      charset: z.string().optional(),
      lineCount: z.number().int().nonnegative().optional(),
      maxLineBytes: z.number().int().nonnegative().optional(),
      complete: z.boolean(),
    }),
    timeline: EXCHANGE_TIMELINE_SCHEMA,
  }),
);
export type ContentExchange = z.infer<typeof CONTENT_EXCHANGE_SCHEMA>;

export const INLINE_RESPONSE_SCHEMA = lazySchema(() =>
  z.looseObject({
    url: z.string(),
    status: finite,
    statusText: z.string(),
    headers: headerPairs,
    bodyBase64: z.string(),
    text: z.string(),
    size,
    durationMs: finite,
    ...responseDetails,
    timeline: EXCHANGE_TIMELINE_SCHEMA,
    sourceExchange: CONTENT_EXCHANGE_SCHEMA.optional(),
  }),
);
export type InlineResponse = z.infer<typeof INLINE_RESPONSE_SCHEMA>;
