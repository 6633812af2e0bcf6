// Reading stored bodies through the response-content service: one window of bytes, or every
// search hit up to a limit. Both check the abort signal before each native call, so that a
// caller that has moved on never starts another read.
import type { ResponseContentService } from "@/services";
import {
  CONTENT_WINDOW_SCHEMA,
  SEARCH_PAGE_SCHEMA,
  type ContentWindow,
  type ResponseContentRef,
  type SearchPage,
} from "@/model/response-contracts";

/** A content-backed response smaller than this is turned into an inline one. */
export const INLINE_RESPONSE_MAX_BYTES = 1_048_576;
/** A reference whose longest line is at least this long stays content-backed. */
export const INLINE_RESPONSE_MAX_LINE_BYTES = 65_536;
/** Window in which a body is read to inline it. */
export const INLINE_READ_WINDOW_BYTES = 1_048_576;
/** Window of one hex or base64 view. */
export const RESPONSE_WINDOW_BYTES = 196_608;
/** Most hits gathered for one find query. */
export const SEARCH_HIT_LIMIT = 10_000;

export type ReadMode = "text" | "bytes" | "hex" | "base64";
export type SearchMatch = SearchPage["matches"][number];
export type ContentReader = Pick<ResponseContentService, "readRange" | "search">;

/** Throws the "AbortError" exception when the signal is aborted. */
export function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw new DOMException("The operation was aborted", "AbortError");
}

export function isAbortError(error: unknown): boolean {
  return error instanceof DOMException
    ? error.name === "AbortError"
    : (error as { name?: unknown })?.name === "AbortError";
}

/** One window of at most RESPONSE_WINDOW_BYTES from `offset`, held inside the body. */
export async function readResponseWindow(
  service: Pick<ResponseContentService, "readRange">,
  reference: ResponseContentRef,
  offset: number,
  mode: ReadMode,
  signal?: AbortSignal,
): Promise<ContentWindow> {
  throwIfAborted(signal);
  const last = Math.max(0, reference.byteLength - 1);
  const start = reference.byteLength === 0 ? 0 : Math.min(Math.max(0, Math.trunc(offset)), last);
  const length = Math.min(RESPONSE_WINDOW_BYTES, reference.byteLength - start);
  return CONTENT_WINDOW_SCHEMA.parse(await service.readRange(reference, { offset: start, length }, mode, signal));
}

export interface SearchOptions {
  caseSensitive?: boolean;
  regularExpression?: boolean;
}

/** Every hit of `text` in the body, page by page, up to SEARCH_HIT_LIMIT. */
export async function collectSearchMatches(
  service: Pick<ResponseContentService, "search">,
  reference: ResponseContentRef,
  text: string,
  signal?: AbortSignal,
  { caseSensitive = false, regularExpression = false }: SearchOptions = {},
): Promise<SearchMatch[]> {
  if (text === "") return [];
  const hits: SearchMatch[] = [];
  let cursor: string | undefined;
  for (;;) {
    throwIfAborted(signal);
    const page = SEARCH_PAGE_SCHEMA.parse(
      await service.search(reference, { text, caseSensitive, regularExpression }, cursor, signal),
    );
    for (const match of page.matches) {
      if (hits.length >= SEARCH_HIT_LIMIT) break;
      hits.push(match);
    }
    // A cursor that does not move would repeat the same page for ever.
    if (page.nextCursor === undefined || page.nextCursor === cursor || hits.length >= SEARCH_HIT_LIMIT) return hits;
    cursor = page.nextCursor;
  }
}
