// Find in the large response viewer. It searches what is shown: the formatted body stays
// formatted, and a result held in the page is searched in the page. Only hex and base64 of a
// text body, and a regular expression over a result held in the page, go back to the raw body.
// The selected hit is scrolled to, loading the page that begins near it when no row shows it.
import { useEffect, useRef, useState } from "react";
import type { Virtualizer } from "@tanstack/react-virtual";
import type { ApplicationServices } from "@/services";
import { errorMessage } from "@/lib/errors";
import { utf8Length } from "@/lib/utf8-length";
import type { ResponseContentRef } from "@/model/response-contracts";
import { HIT_LEAD_BYTES, localSearchMatches, segmentIndexAt, type LargeViewMode } from "./large-viewer-model";
import { collectSearchMatches, isAbortError, SEARCH_HIT_LIMIT, type SearchMatch } from "./reading";
import type { LargePages } from "./use-large-pages";
import type { LargePosition } from "./use-large-position";

type ResponseContent = ApplicationServices["responseContent"];

export interface FindInput {
  query: string;
  matchIndex: number;
  regularExpression: boolean;
  onMatchCount: ((count: number) => void) | undefined;
}

export interface FoundIn {
  /** The stored response itself. */
  original: ResponseContentRef;
  /** What is shown: the original or a formatted copy or query result in the store. */
  body: ResponseContentRef;
  inline: string | undefined;
  mode: LargeViewMode;
  textual: boolean;
}

export function useLargeFind(
  responseContent: ResponseContent,
  find: FindInput,
  shown: FoundIn,
  chooseMode: (mode: LargeViewMode) => void,
  position: Pick<LargePosition, "load" | "setError">,
) {
  const { query, regularExpression } = find;
  const { original, body, inline, textual } = shown;
  const { load, setError } = position;
  const [hits, setHits] = useState<SearchMatch[] | undefined>(undefined);
  const [searching, setSearching] = useState(false);
  const onCount = useRef(find.onMatchCount);
  onCount.current = find.onMatchCount;
  // Read when the query changes; a switch of mode alone starts no search.
  const modeRef = useRef(shown.mode);
  modeRef.current = shown.mode;

  useEffect(() => {
    if (query === "") {
      setHits(undefined);
      onCount.current?.(0);
      return;
    }
    if (inline !== undefined && !regularExpression) {
      const found = localSearchMatches(inline, query, SEARCH_HIT_LIMIT);
      setHits(found);
      onCount.current?.(found.length);
      return;
    }
    const raw = inline !== undefined || modeRef.current === "hex" || modeRef.current === "base64";
    if (raw && textual) {
      // The search starts again once the raw body is shown.
      chooseMode("text");
      if (body.id !== original.id || inline !== undefined) return;
    } else if (raw) {
      load(0);
    }
    const controller = new AbortController();
    setSearching(true);
    setHits(undefined);
    onCount.current?.(0);
    collectSearchMatches(responseContent, body, query, controller.signal, { regularExpression })
      .then((found) => {
        if (controller.signal.aborted) return;
        setHits(found);
        onCount.current?.(found.length);
      })
      .catch((failure: unknown) => {
        if (controller.signal.aborted || isAbortError(failure)) return;
        setError(errorMessage(failure, String(failure)));
        onCount.current?.(0);
      })
      .finally(() => {
        if (!controller.signal.aborted) setSearching(false);
      });
    return () => controller.abort();
  }, [chooseMode, original.id, query, regularExpression, responseContent, body, textual, inline, load, setError]);

  const selected =
    hits && hits.length > 0 ? hits[((find.matchIndex % hits.length) + hits.length) % hits.length] : undefined;
  return { hits, searching, selected };
}

export function useHitScroll(
  selected: SearchMatch | undefined,
  pages: Pick<LargePages, "segments" | "segmentsRef" | "loading">,
  virtualizer: Pick<Virtualizer<HTMLDivElement, Element>, "scrollToIndex">,
  load: LargePosition["load"],
) {
  const { segments, segmentsRef, loading } = pages;
  const scrollTarget = useRef<number | undefined>(undefined);

  useEffect(() => {
    if (!selected) return;
    // A hit among the rows already shown is scrolled to; the rows keep their line numbers.
    const shownIndex = segmentIndexAt(segmentsRef.current, selected.byteOffset);
    const shownRow = segmentsRef.current[shownIndex];
    // A hit inside the hidden middle of a shortened line needs the page that begins near it.
    const visible =
      shownRow !== undefined &&
      selected.byteOffset + (selected.byteLength ?? 1) <= shownRow.byteOffset + utf8Length(shownRow.text);
    if (visible) {
      virtualizer.scrollToIndex(shownIndex, { align: "center" });
      return;
    }
    scrollTarget.current = selected.byteOffset;
    load(Math.max(0, selected.byteOffset - HIT_LEAD_BYTES));
  }, [selected, virtualizer, segmentsRef, load]);

  useEffect(() => {
    const target = scrollTarget.current;
    if (target === undefined || loading || segments.length === 0) return;
    scrollTarget.current = undefined;
    const index = segmentIndexAt(segments, target);
    if (index >= 0) virtualizer.scrollToIndex(index, { align: "center" });
  }, [loading, segments, virtualizer]);
}
