// The response half of a request tab: tab strip, summary line, find bar and the shown tab.
import { Activity, Cookie, FileText, ListTree, Puzzle, Send, TriangleAlert, Waypoints } from "lucide-react";
import { useCallback, useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { DynamicExecutionBadge, ResponseHistoryPopover } from "@/features/history";
import type { DynamicExecution } from "@/model/history";
import type { RequestHistoryPanelProps } from "@/features/history";
import { formatBytes } from "@/lib/format-bytes";
import type { InlineResponse } from "@/engine";
import { mergeClassNames } from "@/lib/class-names";
import { TabList, useTabState } from "@/ui";
import { headerValues } from "./body-kind";
import { CodeViewer } from "./deferred";
import {
  NetworkDetailsPopover,
  RequestMessagePanel,
  ResponseCookiesPanel,
  ResponseHeadersPanel,
  ResponseTimelinePanel,
} from "./detail-tabs";
import { clearFindHighlights, highlightFindMatches } from "./find";
import { ResponseFindBar } from "./find-bar";
import { GraphqlErrorsPanel } from "./graphql-errors-panel";
import { parseGraphqlEnvelope } from "./graphql-envelope";
import { InlineResponseBody, withText, type CreateVariableRequest } from "./inline-response-body";
import { statusColorClass } from "./response-details";
import { isInlineShown, responseSummary, type ShownResponse } from "./response-summary";
import { useResponseTracing } from "./response-tracing";
import { StoredResponseBody } from "./stored-response-body";

export type ResponseTab =
  "response" | "headers" | "cookie" | "timeline" | "trace" | "request" | "errors" | "extensions";

export const RESPONSE_TABS: ReadonlyArray<{ value: ResponseTab; label: string }> = [
  { value: "response", label: "Response" },
  { value: "headers", label: "Headers" },
  { value: "cookie", label: "Cookie" },
  { value: "timeline", label: "Timeline" },
  { value: "trace", label: "Trace" },
  { value: "request", label: "Request" },
];

const TAB_ICONS: Record<ResponseTab, ReactNode> = {
  response: <FileText aria-hidden="true" className="size-ui-3" />,
  headers: <ListTree aria-hidden="true" className="size-ui-3" />,
  cookie: <Cookie aria-hidden="true" className="size-ui-3" />,
  timeline: <Activity aria-hidden="true" className="size-ui-3" />,
  trace: <Waypoints aria-hidden="true" className="size-ui-3" />,
  request: <Send aria-hidden="true" className="size-ui-3" />,
  errors: <TriangleAlert aria-hidden="true" className="size-ui-3" />,
  extensions: <Puzzle aria-hidden="true" className="size-ui-3" />,
};

const FINDABLE: ReadonlySet<ResponseTab> = new Set(["response", "headers", "timeline", "trace"]);
const SELF_SEARCHING: ReadonlySet<ResponseTab> = new Set(["response", "trace"]);

export interface ResponsePanelProps {
  response: ShownResponse;
  graphql?: boolean;
  onCreateVariable?: (request: CreateVariableRequest) => void;
  workspaceId?: string;
  documentId?: string;
  onOpenHistory?: RequestHistoryPanelProps["onOpen"];
  historyEntryId?: string;
  historyStartedAt?: number;
  onReturnCurrent?: () => void;
  dynamicExecution?: DynamicExecution;
}

export function ResponsePanel({
  response,
  graphql = false,
  onCreateVariable,
  workspaceId,
  documentId,
  onOpenHistory,
  historyEntryId,
  historyStartedAt,
  onReturnCurrent,
  dynamicExecution,
}: ResponsePanelProps) {
  const summary = responseSummary(response);
  const startedAt = summary.timeline.startedAtMs;
  const tracing = useResponseTracing();
  const historical = historyEntryId !== undefined;
  const [storedTab, setTab] = useTabState<ResponseTab>("response.tab", "response");
  const [findOpen, setFindOpen] = useTabState("response.findOpen", false);
  const [regularExpression, setRegularExpression] = useTabState("response.regularExpression", false);
  const [findQuery, setFindQuery] = useTabState("response.findQuery", "");
  const [findMatchIndex, setFindMatchIndex] = useTabState("response.findMatchIndex", 0);
  const [execution, setExecution] = useTabState("response.execution", startedAt);
  const [matchCount, setMatchCount] = useState(0);
  const findInput = useRef<HTMLInputElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const panelId = useId();

  const inline = isInlineShown(response) ? response : undefined;
  const envelope = useMemo(
    () => (graphql && inline ? parseGraphqlEnvelope(inline.text) : undefined),
    [graphql, inline],
  );
  const dataView = useMemo((): InlineResponse | undefined => {
    if (!inline || !envelope?.data) return undefined;
    return withText(inline, JSON.stringify(envelope.data.value, null, 2) ?? "null");
  }, [envelope, inline]);
  const errors = envelope?.errors ?? [];

  const traceShown = tracing.hasProvider || historical;
  const tabs = useMemo(() => {
    const list: Array<{ value: ResponseTab; label: string }> = [];
    for (const tab of RESPONSE_TABS) {
      if (tab.value === "trace" && !traceShown) continue;
      list.push(tab);
      if (tab.value === "response") {
        if (errors.length > 0) list.push({ value: "errors", label: "Errors" });
        if (envelope?.extensions) list.push({ value: "extensions", label: "Extensions" });
      }
    }
    return list;
  }, [envelope, errors.length, traceShown]);

  let tab: ResponseTab = tabs.some((candidate) => candidate.value === storedTab) ? storedTab : "response";
  if (tab === "trace" && (!tracing.hasProvider || historical)) tab = "response";

  const closeFind = useCallback(() => {
    setFindOpen(false);
    setFindQuery("");
    setFindMatchIndex(0);
    setMatchCount(0);
    clearFindHighlights();
    window.getSelection()?.removeAllRanges();
  }, [setFindMatchIndex, setFindOpen, setFindQuery]);

  // A new execution closes the find of the previous one.
  useEffect(() => {
    if (execution === startedAt) return;
    setExecution(startedAt);
    closeFind();
  }, [closeFind, execution, setExecution, startedAt]);

  const openFind = useCallback(() => {
    if (!FINDABLE.has(tab)) return;
    setFindOpen(true);
    requestAnimationFrame(() => findInput.current?.focus());
  }, [setFindOpen, tab]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && !event.altKey && event.key.toLowerCase() === "f" && FINDABLE.has(tab)) {
        event.preventDefault();
        event.stopPropagation();
        openFind();
      }
    };
    window.addEventListener("keydown", onKeyDown, { capture: true });
    return () => window.removeEventListener("keydown", onKeyDown, { capture: true });
  }, [openFind, tab]);

  // Panels that do not search themselves are searched here, as highlights over their text.
  const activeQuery = findOpen ? findQuery : "";
  useEffect(() => {
    if (SELF_SEARCHING.has(tab)) return;
    const frame = requestAnimationFrame(() => {
      if (!content.current) return;
      setMatchCount(highlightFindMatches(content.current, activeQuery, findMatchIndex).count);
    });
    return () => cancelAnimationFrame(frame);
  }, [activeQuery, findMatchIndex, tab, response]);
  useEffect(() => () => clearFindHighlights(), []);

  const step = (by: number) => {
    if (matchCount === 0) return;
    setFindMatchIndex((current) => (((current + by) % matchCount) + matchCount) % matchCount);
  };

  const tabOptions = tabs.map(({ value, label }) => {
    const count =
      value === "headers"
        ? summary.headers.length
        : value === "cookie"
          ? headerValues(summary.headers, "set-cookie").length
          : value === "errors"
            ? errors.length
            : undefined;
    return {
      value,
      disabled: value === "trace" && historical,
      title: value === "trace" && historical ? "Tracing is unavailable for historical executions" : undefined,
      label: (
        <span className="flex items-center gap-ui-1">
          {TAB_ICONS[value]}
          {label}
          {count !== undefined && (
            <span className={mergeClassNames("text-ui-2xs", value === "errors" && count > 0 && "text-accent-orange")}>
              {count}
            </span>
          )}
        </span>
      ),
    };
  });

  const findProps = {
    findQuery: activeQuery,
    findMatchIndex,
    onFindMatchCount: setMatchCount,
  };

  let body: ReactNode;
  switch (tab) {
    case "response":
      body = inline ? (
        <InlineResponseBody
          response={inline}
          prettyResponse={dataView}
          prettyLabel={dataView ? "Data" : "Pretty"}
          onCreateVariable={onCreateVariable}
          {...findProps}
        />
      ) : (
        <StoredResponseBody
          exchange={response as Exclude<ShownResponse, InlineResponse>}
          graphql={graphql}
          regularExpression={regularExpression}
          onOpenFind={openFind}
          {...findProps}
        />
      );
      break;
    case "headers":
      body = <ResponseHeadersPanel response={summary} />;
      break;
    case "cookie":
      body = <ResponseCookiesPanel response={summary} />;
      break;
    case "timeline":
      body = <ResponseTimelinePanel response={summary} />;
      break;
    case "request":
      body = <RequestMessagePanel response={summary} />;
      break;
    case "errors":
      body = <GraphqlErrorsPanel errors={errors} />;
      break;
    case "extensions":
      body = (
        <CodeViewer
          value={JSON.stringify(envelope?.extensions?.value ?? {}, null, 2)}
          language="json"
          ariaLabel="GraphQL extensions viewer"
        />
      );
      break;
    case "trace": {
      const integrationId = tracing.request?.integrationId;
      if (!tracing.request?.enabled || integrationId === undefined) {
        body = (
          <p className="p-ui-4 text-ui-md text-content-tertiary">
            Tracing is not enabled for this request. Enable it in Request settings to inspect traces.
          </p>
        );
      } else if (workspaceId === undefined || documentId === undefined) {
        body = (
          <p className="p-ui-4 text-ui-md text-content-tertiary">
            Open this response in a workspace to look up traces.
          </p>
        );
      } else {
        body = (
          <div
            key={`${workspaceId}:${documentId}:${startedAt}:${integrationId}`}
            className="flex min-h-0 flex-1 flex-col"
          >
            {tracing.renderLookup?.({
              workspaceId,
              documentId,
              startedAtMs: startedAt,
              integrationId,
              onOpenFind: openFind,
              ...findProps,
            })}
          </div>
        );
      }
      break;
    }
  }

  return (
    <section aria-label="HTTP response" className="flex min-h-0 flex-1 flex-col">
      <div className="flex flex-wrap items-center gap-ui-2 border-b border-border-subtle px-ui-3 py-ui-1">
        <TabList
          label="Response details"
          id={`${panelId}-tab`}
          panelId={panelId}
          value={tab}
          options={tabOptions}
          onValueChange={(value) => setTab(value as ResponseTab)}
        />
        <div role="group" aria-label="Response summary" className="ml-auto flex items-center gap-ui-2 text-ui-sm">
          <span className={mergeClassNames("font-medium", statusColorClass(summary.status))}>
            {summary.status} {summary.statusText}
          </span>
          {errors.length > 0 && <span className="text-accent-orange">GraphQL errors {errors.length}</span>}
          <span className="text-content-tertiary">{summary.httpVersion ?? "HTTP"}</span>
          <NetworkDetailsPopover response={summary} />
          <span className="font-code text-content-secondary">{summary.durationMs} ms</span>
          <span className="font-code text-content-secondary">{formatBytes(summary.size)}</span>
          {dynamicExecution && <DynamicExecutionBadge dynamicExecution={dynamicExecution} />}
          {workspaceId !== undefined && documentId !== undefined && onOpenHistory && (
            <ResponseHistoryPopover
              workspaceId={workspaceId}
              documentId={documentId}
              onOpen={onOpenHistory}
              selectedId={historyEntryId}
              historicalStartedAt={historyStartedAt}
              onReturnCurrent={onReturnCurrent}
            />
          )}
        </div>
      </div>
      {findOpen && FINDABLE.has(tab) && (
        <ResponseFindBar
          value={findQuery}
          count={matchCount}
          index={findMatchIndex}
          inputRef={findInput}
          regularExpression={regularExpression}
          onToggleRegex={
            tab === "response" && !inline
              ? () => {
                  setRegularExpression((current) => !current);
                  setFindMatchIndex(0);
                }
              : undefined
          }
          onValueChange={(value) => {
            setFindQuery(value);
            setFindMatchIndex(0);
          }}
          onPrevious={() => step(-1)}
          onNext={() => step(1)}
          onClose={closeFind}
        />
      )}
      <div ref={content} id={panelId} role="tabpanel" className="flex min-h-0 flex-1 flex-col">
        {body}
      </div>
    </section>
  );
}
