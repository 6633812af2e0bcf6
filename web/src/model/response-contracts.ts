import { z } from "zod";
import { lazySchema } from "@/lib/lazy-schema";

// The shapes of the native side's answers for stored response bodies. Optional members are
// absent when they have no value (never null); members a schema does not know are dropped.

const count = lazySchema(() => z.number().int().nonnegative());

export const RESPONSE_CONTENT_REF_SCHEMA = lazySchema(() =>
  z.object({
    id: z.string().min(1),
    byteLength: count,
    mediaType: z.string().optional(),
    charset: z.string().optional(),
    lineCount: count.optional(),
    maxLineBytes: count.optional(),
    complete: z.boolean(),
  }),
);
export type ResponseContentRef = z.infer<typeof RESPONSE_CONTENT_REF_SCHEMA>;

export const CONTENT_WINDOW_SCHEMA = lazySchema(() =>
  z.object({
    offset: count,
    bytesRead: count,
    content: z.string(),
    complete: z.boolean(),
  }),
);
export type ContentWindow = z.infer<typeof CONTENT_WINDOW_SCHEMA>;

export const LINE_SEGMENT_SCHEMA = lazySchema(() =>
  z.object({
    byteOffset: count,
    byteLength: count,
    lineStartOffset: count.optional(),
    hiddenBytes: count.optional(),
    suffix: z.string().optional(),
    text: z.string(),
    continuesFromPrevious: z.boolean(),
    continuesToNext: z.boolean(),
  }),
);
export type LineSegment = z.infer<typeof LINE_SEGMENT_SCHEMA>;

export const LINE_PAGE_SCHEMA = lazySchema(() =>
  z.object({
    offset: count,
    bytesRead: count,
    segments: z.array(LINE_SEGMENT_SCHEMA),
    previousCursor: z.string().optional(),
    nextCursor: z.string().optional(),
    complete: z.boolean(),
  }),
);
export type LinePage = z.infer<typeof LINE_PAGE_SCHEMA>;

export const SEARCH_PAGE_SCHEMA = lazySchema(() =>
  z.object({
    matches: z.array(
      z.object({
        byteOffset: count,
        byteLength: count.optional(),
        line: count.optional(),
        snippet: z.string(),
      }),
    ),
    nextCursor: z.string().optional(),
    totalKnown: count.optional(),
  }),
);
export type SearchPage = z.infer<typeof SEARCH_PAGE_SCHEMA>;

export const CONTENT_INFO_SCHEMA = lazySchema(() =>
  z.object({
    size: count,
    mediaType: z.string().optional(),
    textEncoding: z.string().optional(),
    lineCount: count.optional(),
    maxLineBytes: count.optional(),
  }),
);
export type ContentInfo = z.infer<typeof CONTENT_INFO_SCHEMA>;

export const CONTENT_OPERATION_RESULT_SCHEMA = lazySchema(() =>
  z.discriminatedUnion("kind", [
    z.object({ kind: z.literal("value"), value: z.unknown() }),
    z.object({ kind: z.literal("window"), window: CONTENT_WINDOW_SCHEMA }),
    z.object({ kind: z.literal("content"), reference: RESPONSE_CONTENT_REF_SCHEMA }),
  ]),
);
export type ContentOperationResult = z.infer<typeof CONTENT_OPERATION_RESULT_SCHEMA>;
