// The body view of a response that stays in the response store. Text is paged in preview
// pages of at most a thousand lines with at most three thousand rows kept; hex and base64
// read one window at a time; formatting, queries and search run natively. The page never
// holds the whole body.
import { useVirtualizer } from "@tanstack/react-virtual";
import { Search } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { useApplicationServices } from "@/app/services-context";
import { formatBytes } from "@/features/requests";
import type { ContentExchange } from "@/features/requests";
import { mergeClassNames } from "@/lib/class-names";
import { Button, Input, ModalDialog, Select } from "@/ui";
import {
  CONTENT_OPERATION_RESULT_SCHEMA,
  LINE_PAGE_SCHEMA,
  type LineSegment,
  type ResponseContentRef,
} from "./contracts";
import { DownloadResponseButton, storedMediaType } from "./downloads";
import {
  appendSegments,
  AUTO_FORMAT_MAX_BYTES,
  characterIndexOfByte,
  DEFAULT_LINE_HEIGHT,
  formatSyntaxForMediaType,
  HIT_LEAD_BYTES,
  inlineOperationText,
  isTextualMediaType,
  localLineSegments,
  jsonLineTokens,
  LARGE_PAGE_LINES,
  literalMatchRanges,
  localSearchMatches,
  LOAD_MORE_LINES,
  nextPageOffset,
  segmentIndexAt,
  utf8Length,
  type JsonTokenKind,
  type LargeViewMode,
  type TextRange,
} from "./large-viewer-model";
import { collectSearchMatches, isAbortError, readResponseWindow, SEARCH_HIT_LIMIT, type SearchMatch } from "./reading";
import { QUERY_LANGUAGES, type QueryLanguage } from "./simple-query";
import { errorMessage } from "@/lib/errors";

export interface LargeResponseViewerProps {
  exchange: ContentExchange;
  findQuery?: string;
  findMatchIndex?: number;
  onFindMatchCount?: (count: number) => void;
  graphql?: boolean;
  regularExpression?: boolean;
  onOpenFind?: () => void;
}

/** A body or result the viewer shows, with the label and mode it is shown in. */
interface ShownResult {
  reference: ResponseContentRef | undefined;
  inline: string | undefined;
  label: string;
  mode: LargeViewMode;
}

const QUERY_PLACEHOLDERS: Record<QueryLanguage, string> = { jq: ".users[0].name", jsonpath: "$.users[0].name" };

/** A fresh viewer for every body: switching bodies drops every state of the previous one. */
export function LargeResponseViewer(props: LargeResponseViewerProps) {
  const textual = isTextualMediaType(storedMediaType(props.exchange));
  return <LargeResponseView key={`${props.exchange.content.id}:${textual}`} {...props} />;
}

const TOKEN_CLASSES: Record<JsonTokenKind, string | undefined> = {
  property: "text-syntax-property",
  string: "text-syntax-string",
  number: "text-syntax-number",
  boolean: "text-syntax-boolean",
  null: "text-syntax-boolean",
  punctuation: "text-content-quaternary",
  plain: undefined,
};

function JsonLine({ text }: { text: string }) {
  return (
    <>
      {jsonLineTokens(text).map((token, index) => (
        <span key={index} className={TOKEN_CLASSES[token.kind]}>
          {token.text}
        </span>
      ))}
    </>
  );
}

/** The text with each range marked; the range that begins at `activeFrom` as the selected one. */
function Marked({ text, ranges, activeFrom }: { text: string; ranges: readonly TextRange[]; activeFrom?: number }) {
  if (ranges.length === 0) return <>{text}</>;
  const parts: ReactNode[] = [];
  let last = 0;
  ranges.forEach((range, index) => {
    const active = range.from === activeFrom;
    if (range.from > last) parts.push(text.slice(last, range.from));
    parts.push(
      <mark
        key={index}
        data-find-active={active ? "true" : undefined}
        className={mergeClassNames("rounded-ui-sm text-yorl-base", active ? "bg-accent-orange" : "bg-accent-yellow")}
      >
        {text.slice(range.from, range.to)}
      </mark>,
    );
    last = range.to;
  });
  if (last < text.length) parts.push(text.slice(last));
  return <>{parts}</>;
}

/** The part of a row that the selected hit covers, in characters of the row's text. */
function hitRange(segment: LineSegment, hit: SearchMatch | undefined): TextRange | undefined {
  if (!hit) return undefined;
  const start = hit.byteOffset - segment.byteOffset;
  if (start < 0 || start >= Math.max(1, segment.byteLength)) return undefined;
  const from = characterIndexOfByte(segment.text, start);
  const to = characterIndexOfByte(segment.text, start + Math.max(1, hit.byteLength ?? 1));
  return from < to ? { from, to } : undefined;
}

function LargeResponseView({
  exchange,
  findQuery = "",
  findMatchIndex = 0,
  onFindMatchCount,
  graphql = false,
  regularExpression = false,
  onOpenFind,
}: LargeResponseViewerProps) {
  const { responseContent } = useApplicationServices();
  const mediaType = storedMediaType(exchange);
  const textual = isTextualMediaType(mediaType);
  const syntax = formatSyntaxForMediaType(mediaType);
  const queryable = syntax === "json" || syntax === "ndjson";

  const [mode, setMode] = useState<LargeViewMode>(textual ? "text" : "hex");
  const [offset, setOffset] = useState(0);
  const [segments, setSegments] = useState<LineSegment[]>([]);
  const [windowText, setWindowText] = useState("");
  const [bytesRead, setBytesRead] = useState(0);
  const [nextCursor, setNextCursor] = useState<string | undefined>(undefined);
  const [label, setLabel] = useState("Raw");
  const [derived, setDerived] = useState<ResponseContentRef | undefined>(undefined);
  const [inlineResult, setInlineResult] = useState<string | undefined>(undefined);
  const [hits, setHits] = useState<SearchMatch[] | undefined>(undefined);
  const [dropped, setDropped] = useState(false);
  const [error, setError] = useState("");
  // The failure of a format or query: it outlives the load that shows the body again.
  const [operationError, setOperationError] = useState("");
  const [busy, setBusy] = useState(false);
  const [loading, setLoading] = useState(true);
  const [searching, setSearching] = useState(false);
  const [language, setLanguage] = useState<QueryLanguage>("jq");
  const [expression, setExpression] = useState("");
  const [reload, setReload] = useState(0);
  const [longLine, setLongLine] = useState<number | undefined>(undefined);
  const [lineHeight, setLineHeight] = useState(DEFAULT_LINE_HEIGHT);

  const scrollRef = useRef<HTMLDivElement>(null);
  const operation = useRef<AbortController | null>(null);
  const busyRef = useRef(false);
  const appendNext = useRef(false);
  const segmentsRef = useRef<LineSegment[]>([]);
  const derivedRef = useRef<ResponseContentRef | undefined>(undefined);
  // What was shown before a filter: a failed or cleared filter goes back to it.
  const unfiltered = useRef<ShownResult | undefined>(undefined);
  const scrollTarget = useRef<number | undefined>(undefined);
  const lastScrollTop = useRef(0);
  const onCount = useRef(onFindMatchCount);
  onCount.current = onFindMatchCount;

  const shownBody = derived ?? exchange.content;
  const length = inlineResult !== undefined ? utf8Length(inlineResult) : shownBody.byteLength;
  const offsetUsed = Math.max(0, Math.min(offset, length - 1));

  const release = useCallback(
    (reference: ResponseContentRef | undefined) => {
      if (reference) responseContent.release(reference).catch(() => {});
    },
    [responseContent],
  );

  const replaceDerived = useCallback(
    (next: ResponseContentRef | undefined) => {
      if (derivedRef.current && derivedRef.current.id !== next?.id) release(derivedRef.current);
      derivedRef.current = next;
      setDerived(next);
    },
    [release],
  );

  const dropUnfiltered = useCallback(() => {
    release(unfiltered.current?.reference);
    unfiltered.current = undefined;
  }, [release]);

  const show = useCallback(
    (next: ShownResult) => {
      replaceDerived(next.reference);
      setInlineResult(next.inline);
      setLabel(next.label);
      setOffset(0);
      setMode(next.mode);
      setReload((n) => n + 1);
    },
    [replaceDerived],
  );

  /** Shows again what was shown before the filter; false when no filter is shown. */
  const removeFilter = useCallback(() => {
    const previous = unfiltered.current;
    if (!previous) return false;
    unfiltered.current = undefined;
    show(previous);
    return true;
  }, [show]);

  // Leaving the viewer aborts what still runs and gives a derived body back to the store.
  useEffect(
    () => () => {
      operation.current?.abort();
      operation.current = null;
      busyRef.current = false;
      release(derivedRef.current);
      derivedRef.current = undefined;
      release(unfiltered.current?.reference);
      unfiltered.current = undefined;
    },
    [release],
  );

  useEffect(() => {
    const element = scrollRef.current;
    if (!element) return;
    const height = Number.parseFloat(getComputedStyle(element).lineHeight);
    if (Number.isFinite(height) && height > 0) setLineHeight(height);
  }, []);

  const chooseMode = useCallback(
    (next: LargeViewMode) => {
      operation.current?.abort();
      busyRef.current = false;
      setBusy(false);
      dropUnfiltered();
      setOperationError("");
      show({ reference: undefined, inline: undefined, label: "Raw", mode: next });
    },
    [dropUnfiltered, show],
  );

  const runOperation = useCallback(
    async (kind: "format" | "query", resultLabel: string, request: Record<string, unknown>) => {
      if (busyRef.current) return;
      operation.current?.abort();
      const controller = new AbortController();
      operation.current = controller;
      busyRef.current = true;
      setBusy(true);
      setError("");
      setOperationError("");
      try {
        const answer =
          kind === "format"
            ? await responseContent.format(exchange.content, request, controller.signal)
            : await responseContent.query(exchange.content, request, controller.signal);
        const result = CONTENT_OPERATION_RESULT_SCHEMA.parse(answer);
        if (controller.signal.aborted) {
          if (result.kind === "content") release(result.reference);
          return;
        }
        if (kind === "format") dropUnfiltered();
        else if (!unfiltered.current) {
          // The body shown now is kept (not released) so that the filter can be taken back.
          unfiltered.current = { reference: derivedRef.current, inline: inlineResult, label, mode };
          derivedRef.current = undefined;
        }
        const reference = result.kind === "content" ? result.reference : undefined;
        show({ reference, inline: inlineOperationText(result), label: resultLabel, mode: "pretty" });
      } catch (failure) {
        if (controller.signal.aborted || isAbortError(failure)) return;
        // A failed filter leaves no earlier filter's result behind: the body comes back.
        if (kind === "query") removeFilter();
        setOperationError(errorMessage(failure, String(failure)));
      } finally {
        if (operation.current === controller) {
          busyRef.current = false;
          setBusy(false);
        }
      }
    },
    [dropUnfiltered, exchange.content, inlineResult, label, mode, release, removeFilter, responseContent, show],
  );

  const pretty = useCallback(() => {
    if (syntax) void runOperation("format", "Pretty", { syntax, indent: 2 });
  }, [runOperation, syntax]);

  const runQuery = (expressionText: string, queryLanguage: QueryLanguage, resultLabel = "Filtered") => {
    if (expressionText.trim() === "") return;
    void runOperation("query", resultLabel, { language: queryLanguage, expression: expressionText });
  };

  // Formatting starts by itself, once per body, for JSON bodies that are small enough and
  // only when no find runs (a find shows the raw body).
  useEffect(() => {
    if (syntax === "json" && exchange.content.byteLength <= AUTO_FORMAT_MAX_BYTES && findQuery === "") pretty();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Loading the shown page or window.
  useEffect(() => {
    const controller = new AbortController();
    const append = appendNext.current && (mode === "text" || mode === "pretty");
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
    void (async () => {
      try {
        if ((mode === "text" || mode === "pretty") && inlineResult !== undefined) {
          const rows = localLineSegments(inlineResult);
          segmentsRef.current = rows;
          setSegments(rows);
          setBytesRead(utf8Length(inlineResult));
          setNextCursor(undefined);
          scrollToTop();
        } else if (mode === "text" || mode === "pretty") {
          const page = LINE_PAGE_SCHEMA.parse(
            await responseContent.readLines(shownBody, `preview:${offsetUsed}`, LARGE_PAGE_LINES, controller.signal),
          );
          if (controller.signal.aborted) return;
          if (append) {
            const next = appendSegments(segmentsRef.current, page.segments);
            segmentsRef.current = next.segments;
            setSegments(next.segments);
            if (next.dropped > 0) {
              setDropped(true);
              // The rows above moved out: keep what the user looks at where it was.
              if (scrollRef.current) scrollRef.current.scrollTop -= next.dropped * lineHeight;
            }
          } else {
            segmentsRef.current = page.segments;
            setSegments(page.segments);
            scrollToTop();
          }
          setBytesRead(page.bytesRead);
          setNextCursor(page.nextCursor);
        } else {
          const window = await readResponseWindow(responseContent, shownBody, offsetUsed, mode, controller.signal);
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
    // lineHeight is read when a page arrives; a change of it alone loads nothing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [responseContent, shownBody, inlineResult, mode, offsetUsed, reload]);

  const nextOffset =
    inlineResult !== undefined || loading ? undefined : nextPageOffset(offsetUsed, bytesRead, nextCursor, length);

  const loadMore = useCallback(() => {
    if (nextOffset === undefined) return;
    appendNext.current = mode === "text" || mode === "pretty";
    setOffset(nextOffset);
    setReload((n) => n + 1);
  }, [mode, nextOffset]);

  const returnToBeginning = () => {
    appendNext.current = false;
    setOffset(0);
    setReload((n) => n + 1);
  };

  // Find searches what is shown: the formatted body stays formatted, and a result held in the
  // page is searched in the page. Only hex and base64 of a text body, and a regular expression
  // over a result held in the page, go back to the raw body.
  const modeRef = useRef(mode);
  modeRef.current = mode;
  const inlineRef = useRef(inlineResult);
  inlineRef.current = inlineResult;
  useEffect(() => {
    if (findQuery === "") {
      setHits(undefined);
      onCount.current?.(0);
      return;
    }
    const inline = inlineRef.current;
    if (inline !== undefined && !regularExpression) {
      const found = localSearchMatches(inline, findQuery, SEARCH_HIT_LIMIT);
      setHits(found);
      onCount.current?.(found.length);
      return;
    }
    const raw = inline !== undefined || modeRef.current === "hex" || modeRef.current === "base64";
    if (raw && textual) {
      // The search starts again once the raw body is shown.
      chooseMode("text");
      if (shownBody.id !== exchange.content.id || inline !== undefined) return;
    } else if (raw) {
      setOffset(0);
      setReload((n) => n + 1);
    }
    const controller = new AbortController();
    setSearching(true);
    setHits(undefined);
    onCount.current?.(0);
    collectSearchMatches(responseContent, shownBody, findQuery, controller.signal, { regularExpression })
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
  }, [
    chooseMode,
    exchange.content.id,
    findQuery,
    regularExpression,
    responseContent,
    shownBody,
    textual,
    inlineResult,
  ]);

  const selectedHit =
    hits && hits.length > 0 ? hits[((findMatchIndex % hits.length) + hits.length) % hits.length] : undefined;

  const virtualizer = useVirtualizer({
    count: mode === "text" || mode === "pretty" ? segments.length : 0,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => lineHeight,
    overscan: 20,
  });

  useEffect(() => {
    if (!selectedHit) return;
    // A hit among the rows already shown is scrolled to; the rows keep their line numbers.
    const shownIndex = segmentIndexAt(segmentsRef.current, selectedHit.byteOffset);
    const shownRow = segmentsRef.current[shownIndex];
    // A hit inside the hidden middle of a shortened line needs the page that begins near it.
    const visible =
      shownRow !== undefined &&
      selectedHit.byteOffset + (selectedHit.byteLength ?? 1) <= shownRow.byteOffset + utf8Length(shownRow.text);
    if (visible) {
      virtualizer.scrollToIndex(shownIndex, { align: "center" });
      return;
    }
    appendNext.current = false;
    scrollTarget.current = selectedHit.byteOffset;
    setOffset(Math.max(0, selectedHit.byteOffset - HIT_LEAD_BYTES));
    setReload((n) => n + 1);
  }, [selectedHit, virtualizer]);

  useEffect(() => {
    const target = scrollTarget.current;
    if (target === undefined || loading || segments.length === 0) return;
    scrollTarget.current = undefined;
    const index = segmentIndexAt(segments, target);
    if (index >= 0) virtualizer.scrollToIndex(index, { align: "center" });
  }, [loading, segments, virtualizer]);

  const onScroll = () => {
    const element = scrollRef.current;
    if (!element) return;
    const down = element.scrollTop > lastScrollTop.current;
    lastScrollTop.current = element.scrollTop;
    if (!down || loading || inlineResult !== undefined) return;
    if (element.scrollHeight - element.scrollTop - element.clientHeight <= LOAD_MORE_LINES * lineHeight) loadMore();
  };

  const numbered = segments[0]?.byteOffset === 0 && !dropped;
  const literal = findQuery !== "" && !regularExpression ? findQuery : "";
  const jsonColours = findQuery === "" && mode === "pretty" && syntax === "json";

  const rowText = (segment: LineSegment) => {
    const active = hitRange(segment, selectedHit);
    if (regularExpression && findQuery !== "") {
      return <Marked text={segment.text} ranges={active ? [active] : []} activeFrom={active?.from} />;
    }
    if (jsonColours) return <JsonLine text={segment.text} />;
    return <Marked text={segment.text} ranges={literalMatchRanges(segment.text, literal)} activeFrom={active?.from} />;
  };

  const badge = syntax ? syntax.toUpperCase() : textual ? "Text" : "Binary";
  const modeButtons: Array<[LargeViewMode, string, boolean]> = [
    ["text", "Raw", textual],
    ["pretty", "Pretty", syntax !== undefined],
    ["hex", "Hex", true],
    ["base64", "Base64", true],
  ];
  const rows = virtualizer.getVirtualItems();
  const statusLabel = label !== "Raw" && label !== "Pretty" ? `Showing ${label.toLowerCase()} result.` : "";
  const longSegment = longLine === undefined ? undefined : segments[longLine];

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex flex-wrap items-center gap-ui-2 border-b border-border-subtle px-ui-3 py-ui-2">
        <span className="rounded-ui-sm bg-yorl-highlight px-ui-1-5 text-ui-2xs font-medium text-content-secondary">
          {badge}
        </span>
        <span className="text-ui-xs text-content-tertiary">{mediaType}</span>
        <div role="group" aria-label="Large response view" className="flex gap-ui-1">
          {modeButtons
            .filter(([, , offered]) => offered)
            .map(([value, text]) => (
              <Button
                key={value}
                type="button"
                variant="ghost"
                size="xs"
                aria-pressed={mode === value}
                disabled={value === "pretty" && busy}
                className={mode === value ? "bg-yorl-highlight text-action-brand" : undefined}
                onClick={() => (value === "pretty" ? pretty() : chooseMode(value))}
              >
                {text}
              </Button>
            ))}
        </div>
        {queryable && (
          <div className="flex min-w-0 flex-1 items-center gap-ui-1">
            <Select
              label="Large response query language"
              value={language}
              options={QUERY_LANGUAGES}
              onValueChange={(value) => setLanguage(value as QueryLanguage)}
            />
            <Input
              aria-label={`${language} large response query`}
              placeholder={QUERY_PLACEHOLDERS[language]}
              value={expression}
              spellCheck={false}
              onChange={(event) => {
                setExpression(event.target.value);
                // Clearing the filter shows the body again.
                if (event.target.value.trim() === "" && !busyRef.current && removeFilter()) setOperationError("");
              }}
              onKeyDown={(event) => {
                if (event.key === "Enter") runQuery(expression, language);
              }}
              className="h-control-sm min-w-0 flex-1 font-code text-ui-sm"
            />
            <Button
              type="button"
              variant="secondary"
              size="xs"
              aria-label="Run query"
              disabled={expression.trim() === "" || busy}
              onClick={() => runQuery(expression, language)}
            >
              Run
            </Button>
            {graphql &&
              (
                [
                  ["Data", ".data"],
                  ["Errors", ".errors"],
                  ["Extensions", ".extensions"],
                ] as const
              ).map(([text, path]) => (
                <Button
                  key={text}
                  type="button"
                  variant="ghost"
                  size="xs"
                  disabled={busy}
                  onClick={() => {
                    setLanguage("jq");
                    setExpression(path);
                    runQuery(path, "jq", text);
                  }}
                >
                  {text}
                </Button>
              ))}
          </div>
        )}
        <div className="ml-auto flex items-center gap-ui-1">
          <Button
            type="button"
            variant="ghost"
            size="xs"
            disabled
            aria-label="Copy response body"
            title="Copy the full body is unavailable for large responses."
          >
            Copy
          </Button>
          <DownloadResponseButton exchange={exchange} compact />
          <Button type="button" variant="ghost" size="icon" aria-label="Search response" onClick={onOpenFind}>
            <Search aria-hidden="true" className="size-ui-3" />
          </Button>
        </div>
      </div>
      <div className="flex flex-col gap-ui-1 px-ui-3 text-ui-xs text-content-tertiary empty:hidden">
        {statusLabel !== "" && <p role="status">{statusLabel}</p>}
        {busy && <p role="status">Preparing response…</p>}
        {searching && <p role="status">Searching the response…</p>}
        {(operationError || error) !== "" && (
          <p role="alert" className="text-accent-orange">
            {operationError || error}
          </p>
        )}
      </div>
      <p aria-live="polite" className="sr-only">
        {selectedHit ? `Selected match at byte ${selectedHit.byteOffset} ${selectedHit.snippet}` : ""}
      </p>
      <div
        ref={scrollRef}
        role="region"
        aria-label="Large response body viewer"
        aria-busy={loading}
        tabIndex={0}
        onScroll={onScroll}
        className="relative min-h-0 flex-1 overflow-auto bg-yorl-codefield font-code text-ui-code leading-(--line-height-code) outline-none"
      >
        {loading && segments.length === 0 && windowText === "" && (
          <p className="p-ui-3 text-ui-sm text-content-tertiary">Loading response…</p>
        )}
        {mode === "text" || mode === "pretty" ? (
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {rows.map((row) => {
              const segment = segments[row.index]!;
              return (
                <div
                  key={row.key}
                  data-index={row.index}
                  data-byte-offset={segment.byteOffset}
                  className="absolute top-0 left-0 flex w-full whitespace-pre"
                  style={{ transform: `translateY(${row.start}px)`, height: lineHeight }}
                >
                  <span
                    aria-hidden="true"
                    className="w-ui-12 shrink-0 pr-ui-2 text-right text-ui-sm text-content-quaternary select-none"
                  >
                    {numbered ? row.index + 1 : "·"}
                  </span>
                  <span className="min-w-0 text-content-primary">
                    {rowText(segment)}
                    {segment.hiddenBytes !== undefined && (
                      <>
                        <button
                          type="button"
                          className="mx-ui-1 rounded-ui-sm bg-yorl-highlight px-ui-1 font-ui text-ui-2xs text-content-secondary"
                          onClick={() => setLongLine(row.index)}
                        >
                          {formatBytes(segment.hiddenBytes)} hidden…
                        </button>
                        {segment.suffix}
                      </>
                    )}
                  </span>
                </div>
              );
            })}
          </div>
        ) : (
          <pre className="p-ui-3 whitespace-pre text-content-primary">{windowText}</pre>
        )}
      </div>
      {(nextOffset !== undefined || (loading && segments.length > 0) || dropped) && (
        <div className="flex items-center gap-ui-2 border-t border-border-subtle px-ui-3 py-ui-1">
          {(nextOffset !== undefined || loading) && inlineResult === undefined && (
            <Button type="button" variant="secondary" size="xs" disabled={loading} onClick={loadMore}>
              {loading ? "Loading…" : "Load more"}
            </Button>
          )}
          {dropped && (
            <Button type="button" variant="ghost" size="xs" onClick={returnToBeginning}>
              Return to beginning
            </Button>
          )}
        </div>
      )}
      {longSegment?.hiddenBytes !== undefined && (
        <ModalDialog title="Long line preview" onClose={() => setLongLine(undefined)}>
          <div className="flex flex-col gap-ui-3 p-ui-5 text-ui-md text-content-secondary">
            <p>
              {formatBytes(longSegment.hiddenBytes)} of this line is hidden to keep the response responsive. The
              original response is unchanged.
            </p>
            <p>
              Search and jq/JSONPath still use the complete response. Expanding the full line is unavailable in this
              beta.
            </p>
            <Button
              type="button"
              variant="secondary"
              size="sm"
              className="self-end"
              onClick={() => setLongLine(undefined)}
            >
              Close
            </Button>
          </div>
        </ModalDialog>
      )}
    </div>
  );
}
