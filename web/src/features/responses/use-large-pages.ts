// The rows or the window the large response viewer shows: a page of lines of the shown body (or
// of a result held in the page), appended to the rows kept while scrolling down, or one window
// of hex or base64.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { ApplicationServices } from "@/services";
import { errorMessage } from "@/lib/errors";
import { utf8Length } from "@/lib/utf8-length";
import { LINE_PAGE_SCHEMA, type LineSegment, type ResponseContentRef } from "@/model/response-contracts";
import {
  appendSegments,
  DEFAULT_LINE_HEIGHT,
  LARGE_PAGE_LINES,
  localLineSegments,
  nextPageOffset,
  type LargeViewMode,
} from "./large-viewer-model";
import { isAbortError, readResponseWindow } from "./reading";
import type { LargePosition } from "./use-large-position";

type ResponseContent = ApplicationServices["responseContent"];

export interface PagedContent {
  body: ResponseContentRef;
  inline: string | undefined;
  mode: LargeViewMode;
}

/** The height of one row as the scroll element's style sets it. */
export function useLineHeight(scrollRef: RefObject<HTMLElement | null>) {
  const [lineHeight, setLineHeight] = useState(DEFAULT_LINE_HEIGHT);
  useEffect(() => {
    const element = scrollRef.current;
    if (!element) return;
    const height = Number.parseFloat(getComputedStyle(element).lineHeight);
    if (Number.isFinite(height) && height > 0) setLineHeight(height);
  }, [scrollRef]);
  return lineHeight;
}

export function useLargePages(
  responseContent: ResponseContent,
  { body, inline, mode }: PagedContent,
  position: LargePosition,
  scrollRef: RefObject<HTMLElement | null>,
  lineHeight: number,
) {
  const { offset, reload, appendNext, load, setError } = position;
  const [segments, setSegments] = useState<LineSegment[]>([]);
  const [windowText, setWindowText] = useState("");
  const [bytesRead, setBytesRead] = useState(0);
  const [nextCursor, setNextCursor] = useState<string | undefined>(undefined);
  const [dropped, setDropped] = useState(false);
  const [loading, setLoading] = useState(true);
  const segmentsRef = useRef<LineSegment[]>([]);
  const lastScrollTop = useRef(0);
  // Read when a page arrives; a change of it alone loads nothing.
  const lineHeightRef = useRef(lineHeight);
  lineHeightRef.current = lineHeight;

  const length = inline !== undefined ? utf8Length(inline) : body.byteLength;
  const offsetUsed = Math.max(0, Math.min(offset, length - 1));
  const lines = mode === "text" || mode === "pretty";

  useEffect(() => {
    const controller = new AbortController();
    const append = appendNext.current && lines;
    appendNext.current = false;
    setLoading(true);
    setError("");
    if (!append) {
      segmentsRef.current = [];
      setSegments([]);
      setDropped(false);
    }
    const scrollToTop = () => {
      if (scrollRef.current) scrollRef.current.scrollTop = 0;
      lastScrollTop.current = 0;
    };
    const showRows = (rows: LineSegment[]) => {
      segmentsRef.current = rows;
      setSegments(rows);
    };
    void (async () => {
      try {
        if (lines && inline !== undefined) {
          showRows(localLineSegments(inline));
          setBytesRead(utf8Length(inline));
          setNextCursor(undefined);
          scrollToTop();
        } else if (lines) {
          const page = LINE_PAGE_SCHEMA.parse(
            await responseContent.readLines(body, `preview:${offsetUsed}`, LARGE_PAGE_LINES, controller.signal),
          );
          if (controller.signal.aborted) return;
          if (append) {
            const next = appendSegments(segmentsRef.current, page.segments);
            showRows(next.segments);
            if (next.dropped > 0) {
              setDropped(true);
              // The rows above moved out: keep what the user looks at where it was.
              if (scrollRef.current) scrollRef.current.scrollTop -= next.dropped * lineHeightRef.current;
            }
          } else {
            showRows(page.segments);
            scrollToTop();
          }
          setBytesRead(page.bytesRead);
          setNextCursor(page.nextCursor);
        } else {
          const window = await readResponseWindow(responseContent, body, offsetUsed, mode, controller.signal);
          if (controller.signal.aborted) return;
          setWindowText(window.content);
          setBytesRead(window.bytesRead);
          setNextCursor(undefined);
          scrollToTop();
        }
        setLoading(false);
      } catch (failure) {
        if (controller.signal.aborted || isAbortError(failure)) return;
        setError(errorMessage(failure, String(failure)));
        setLoading(false);
      }
    })();
    return () => controller.abort();
  }, [responseContent, body, inline, mode, lines, offsetUsed, reload, appendNext, scrollRef, setError]);

  const nextOffset =
    inline !== undefined || loading ? undefined : nextPageOffset(offsetUsed, bytesRead, nextCursor, length);

  const loadMore = useCallback(() => {
    if (nextOffset !== undefined) load(nextOffset, lines);
  }, [load, lines, nextOffset]);

  const returnToBeginning = () => load(0);

  return {
    segments,
    segmentsRef,
    windowText,
    dropped,
    loading,
    nextOffset,
    lastScrollTop,
    loadMore,
    returnToBeginning,
  };
}

export type LargePages = ReturnType<typeof useLargePages>;
