// The body view of a response that stays in the response store. Text is paged in preview
// pages of at most a thousand lines with at most three thousand rows kept; hex and base64
// read one window at a time; formatting, queries and search run natively. The page never
// holds the whole body.
import { useVirtualizer } from "@tanstack/react-virtual";
import { Search } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useApplicationServices } from "@/services";
import { formatBytes } from "@/lib/format-bytes";
import type { ContentExchange } from "@/engine";
import { mergeClassNames } from "@/lib/class-names";
import { Button, ModalDialog } from "@/ui";
import { LargeQueryBar } from "./large-query-bar";
import type { LineSegment } from "@/model/response-contracts";
import { DownloadResponseButton, storedMediaType } from "./downloads";
import {
  AUTO_FORMAT_MAX_BYTES,
  characterIndexOfByte,
  formatSyntaxForMediaType,
  isTextualMediaType,
  jsonLineTokens,
  literalMatchRanges,
  LOAD_MORE_LINES,
  type JsonTokenKind,
  type LargeViewMode,
  type TextRange,
} from "./large-viewer-model";
import type { SearchMatch } from "./reading";
import { useHitScroll, useLargeFind } from "./use-large-find";
import { useLargePages, useLineHeight } from "./use-large-pages";
import { useLargePosition } from "./use-large-position";
import { useShownResult } from "./use-shown-result";

export interface LargeResponseViewerProps {
  exchange: ContentExchange;
  findQuery?: string;
  findMatchIndex?: number;
  onFindMatchCount?: (count: number) => void;
  graphql?: boolean;
  regularExpression?: boolean;
  onOpenFind?: () => void;
}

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

  const [longLine, setLongLine] = useState<number | undefined>(undefined);
  const scrollRef = useRef<HTMLDivElement>(null);
  const lineHeight = useLineHeight(scrollRef);

  const position = useLargePosition();
  const shown = useShownResult(
    responseContent,
    exchange.content,
    textual ? "text" : "hex",
    position,
    position.clearError,
  );
  const { mode, inline: inlineResult, label, busy } = shown;
  const shownBody = shown.derived ?? exchange.content;
  const pages = useLargePages(
    responseContent,
    { body: shownBody, inline: inlineResult, mode },
    position,
    scrollRef,
    lineHeight,
  );
  const { segments, dropped, loading, nextOffset, loadMore, windowText } = pages;
  const error = position.error;
  const operationError = shown.operationError;
  const pretty = () => shown.format(syntax);

  // Formatting starts by itself, once per body, for JSON bodies that are small enough and
  // only when no find runs (a find shows the raw body).
  const [autoFormat] = useState(
    () => syntax === "json" && exchange.content.byteLength <= AUTO_FORMAT_MAX_BYTES && findQuery === "",
  );
  const format = useRef(shown.format);
  format.current = shown.format;
  useEffect(() => {
    if (autoFormat) format.current(syntax);
  }, [autoFormat, syntax]);

  const { searching, selected: selectedHit } = useLargeFind(
    responseContent,
    { query: findQuery, matchIndex: findMatchIndex, regularExpression, onMatchCount: onFindMatchCount },
    { original: exchange.content, body: shownBody, inline: inlineResult, mode, textual },
    shown.chooseMode,
    position,
  );
  const chooseMode = shown.chooseMode;
  const returnToBeginning = pages.returnToBeginning;

  const virtualizer = useVirtualizer({
    count: mode === "text" || mode === "pretty" ? segments.length : 0,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => lineHeight,
    overscan: 20,
  });
  useHitScroll(selectedHit, pages, virtualizer, position.load);

  const onScroll = () => {
    const element = scrollRef.current;
    if (!element) return;
    const down = element.scrollTop > pages.lastScrollTop.current;
    pages.lastScrollTop.current = element.scrollTop;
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
        {queryable && <LargeQueryBar graphql={graphql} onRun={shown.query} onClear={shown.clearFilter} />}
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
