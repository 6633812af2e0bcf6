// A request document: the composer and the response side in the chosen layout. The view owns the
// send: it marks an empty URL, normalises the scheme, runs one send at a time, shows progress and
// the running time, cancels, and hands every dispatched execution to the request history.
import {
  useCallback,
  useEffect,
  useImperativeHandle,
  useMemo,
  useRef,
  useState,
  type ReactNode,
  type Ref,
} from "react";
import { mergeClassNames } from "@/lib/class-names";
import type { AuthContext } from "@/features/auth";
import type { HistoryExecution } from "@/features/history";
import { effectiveRequest, type WorkspaceRequestConfig } from "@/features/requests";
import type { TraceIntegration } from "@/features/requests";
import { derivePathParams, normalizeUrlScheme, parseQueryRows } from "@/features/requests";
import { cloneWithFiles, type Request } from "@/model/workspace";
import { Button } from "@/ui";
import { RequestComposer } from "./request-composer";
import {
  RequestExecution,
  type ExecutionPorts,
  type ExecutionProgress,
  type ExecutionSessionPatch,
} from "./request-execution";
import {
  clampSplit,
  sideBySide,
  SPLIT_DEFAULT,
  SPLIT_MAX,
  SPLIT_MIN,
  splitAfterKey,
  type LayoutView,
  type SplitView,
} from "./request-layout";
import type { RequestSectionId } from "./sections";
import type { RequestSession } from "@/model/request-session";

/** The request view reads and patches the workbench's session of its request. */
export type RequestViewSession = RequestSession;

/** The response-side views, supplied by the response viewer. */
export interface ResponseViews {
  response: (response: unknown) => ReactNode;
  pending?: (props: { progress: ExecutionProgress | null; elapsed: number; onCancel: () => void }) => ReactNode;
  error?: (message: string) => ReactNode;
  dependencies?: (props: { steps: unknown[]; failed: boolean; resolving: boolean; onCancel: () => void }) => ReactNode;
}

export interface RequestDocumentActions {
  send(operationName?: string): void;
  focusUrl(): void;
}

export interface RequestDocumentViewProps {
  draft: Request;
  onDraftChange: (draft: Request) => void;
  kind: "http" | "graphql";
  workspaceConfig: WorkspaceRequestConfig;
  workspaceId: string;
  documentId: string;
  documentName: string;
  authContext: AuthContext;
  session: RequestViewSession;
  onSessionChange: (patch: Partial<RequestViewSession>) => void;
  layout: LayoutView;
  splitRatio?: number;
  onSplitRatioChange?: (ratio: number) => void;
  activeSection: RequestSectionId;
  onSectionChange: (section: RequestSectionId) => void;
  /** Sends one request; the transport of the application. */
  sendRequest: ExecutionPorts["send"];
  resolveDynamic?: ExecutionPorts["resolveDynamic"];
  onResolutionFailure?: ExecutionPorts["onResolutionFailure"];
  history?: {
    append(workspace: string, execution: HistoryExecution): Promise<string>;
    retainAttachments(workspace: string): () => void;
  };
  onHistoryError: (message: string) => void;
  onReplay?: (operationName?: string) => void;
  historicalStartedAt?: number;
  historyAction?: ReactNode;
  schemaSelector?: ReactNode;
  variableNames?: readonly string[];
  integrations?: readonly TraceIntegration[];
  onImportCurl: (text: string) => void;
  onOpenCode: () => void;
  onOpenLink: (url: string) => void;
  responseViews: ResponseViews;
  renderSection?: (section: RequestSectionId) => ReactNode | undefined;
  actionsRef?: Ref<RequestDocumentActions>;
}

function useElapsed(sending: boolean, startedAt: number | undefined): number {
  const [now, setNow] = useState(() => performance.now());
  useEffect(() => {
    if (!sending) return;
    setNow(performance.now());
    const timer = setInterval(() => setNow(performance.now()), 50);
    return () => clearInterval(timer);
  }, [sending]);
  return sending && startedAt !== undefined ? Math.max(0, now - startedAt) : 0;
}

function NotSent({ corner }: { corner?: ReactNode }) {
  return (
    <section
      aria-label="Response not sent"
      className="relative flex flex-1 flex-col items-center justify-center gap-ui-1"
    >
      <div className="absolute right-ui-2 top-ui-2">{corner}</div>
      <p className="text-ui-md font-medium">Not sent</p>
      <p className="text-ui-sm text-content-tertiary">Send this request to inspect its response.</p>
    </section>
  );
}

export function RequestDocumentView(props: RequestDocumentViewProps) {
  const { draft, session, onSessionChange, layout, kind, workspaceConfig } = props;
  const [urlInvalid, setUrlInvalid] = useState(false);
  const [progress, setProgress] = useState<ExecutionProgress | null>(null);
  const urlRef = useRef<HTMLInputElement>(null);
  const requestSide = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;

  const execution = useMemo(
    () =>
      new RequestExecution({
        send: (...args) => latest.current.sendRequest(...args),
        resolveDynamic: (...args) =>
          latest.current.resolveDynamic
            ? latest.current.resolveDynamic(...args)
            : Promise.resolve({ values: {}, sensitiveNames: new Set<string>() }),
        onResolutionFailure: (error) => latest.current.onResolutionFailure?.(error) ?? false,
        history: {
          append: (workspace, entry) =>
            latest.current.history ? latest.current.history.append(workspace, entry) : Promise.resolve(""),
          retainAttachments: (workspace) => latest.current.history?.retainAttachments(workspace) ?? (() => {}),
        },
        onSessionChange: (patch: ExecutionSessionPatch) => latest.current.onSessionChange(patch),
        onProgress: setProgress,
        onHistoryError: (message) => latest.current.onHistoryError(message),
      }),
    [],
  );

  // The invalid mark belongs to one document and one URL.
  useEffect(() => setUrlInvalid(false), [props.documentId, draft.url]);

  const focusRequest = () => onSessionChange({ canvasFocus: "request" });
  const focusUrl = useCallback(() => urlRef.current?.focus(), []);

  const send = useCallback(
    (operationName?: string) => {
      const current = latest.current;
      if (execution.running || current.session.sending) return;
      const effective = effectiveRequest(current.draft, current.kind, current.workspaceConfig);
      if (effective.url.trim() === "") {
        current.onSessionChange({ canvasFocus: "request" });
        setUrlInvalid(true);
        urlRef.current?.focus();
        return;
      }
      if (current.onReplay) {
        current.onReplay(operationName);
        return;
      }
      const url = normalizeUrlScheme(effective.url);
      let draftNow = current.draft;
      if (url !== current.draft.url && effective.url === current.draft.url) {
        draftNow = {
          ...current.draft,
          url,
          params: parseQueryRows(url, current.draft.params),
          pathParams: derivePathParams(url, current.draft.pathParams),
        };
        current.onDraftChange(draftNow);
      }
      setUrlInvalid(false);
      current.onSessionChange({ canvasFocus: "response" });
      const withOperation = (request: Request): Request =>
        operationName !== undefined && request.graphql
          ? { ...request, graphql: { ...request.graphql, operationName } }
          : request;
      const request = withOperation({
        ...effective,
        url,
        params: parseQueryRows(url, effective.params),
        pathParams: derivePathParams(url, effective.pathParams),
      });
      execution.send({
        workspaceId: current.workspaceId,
        documentId: current.documentId,
        name: current.documentName,
        kind: current.kind,
        request,
        snapshot: cloneWithFiles(withOperation(draftNow)),
        authContext: current.authContext,
      });
    },
    [execution],
  );

  const cancel = useCallback(() => {
    const current = latest.current;
    if (!execution.running) {
      current.session.cancelExecution?.();
      return;
    }
    execution.cancel();
    if (current.session.response === undefined || current.session.response === null) {
      current.onSessionChange({ canvasFocus: "request" });
      requestSide.current?.querySelector<HTMLElement>("input, button")?.focus();
    }
  }, [execution]);

  useImperativeHandle(props.actionsRef, () => ({ send, focusUrl }), [send, focusUrl]);

  const elapsed = useElapsed(session.sending, session.executionStartedAt);
  const steps = session.dependencySteps ?? [];
  const showsDependencies =
    steps.length > 0 && (session.dependencyFailure === true || session.resolvingDependencies === true);
  const hasResponse = session.response !== undefined && session.response !== null;
  const somethingToShow = hasResponse || session.error !== "" || session.sending || showsDependencies;

  useEffect(() => {
    if (!session.sending) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) cancel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [session.sending, cancel]);

  const views = props.responseViews;
  const responseSide = (): ReactNode => {
    if (showsDependencies && views.dependencies) {
      return (
        <section aria-label="Dynamic request execution" className="flex flex-1 flex-col gap-ui-2 p-ui-2">
          <div className="flex items-center justify-between">
            <h3 className="text-ui-sm font-medium">
              {session.resolvingDependencies ? "Resolving dynamic variables…" : "Could not resolve dynamic variables"}
            </h3>
            {session.resolvingDependencies && (
              <Button type="button" size="sm" variant="secondary" onClick={cancel}>
                Cancel
              </Button>
            )}
          </div>
          {views.dependencies({
            steps,
            failed: session.error !== "",
            resolving: session.resolvingDependencies === true,
            onCancel: cancel,
          })}
        </section>
      );
    }
    if (session.sending) {
      return views.pending ? (
        views.pending({ progress, elapsed, onCancel: cancel })
      ) : (
        <section aria-label="Response pending" className="flex flex-1 flex-col items-center justify-center gap-ui-2">
          <p className="text-ui-sm">Waiting for the response… {Math.round(elapsed)} ms</p>
          {progress && <p className="text-ui-xs text-content-tertiary">{progress.receivedBytes} bytes received</p>}
          <Button type="button" size="sm" variant="secondary" onClick={cancel}>
            Cancel
          </Button>
        </section>
      );
    }
    if (session.error !== "") {
      return views.error ? (
        views.error(session.error)
      ) : (
        <section aria-label="Request error" className="flex flex-1 flex-col gap-ui-2 p-ui-3">
          <div className="flex justify-end">{props.historyAction}</div>
          <p role="alert" className="text-ui-sm text-accent-red">
            {session.error}
          </p>
        </section>
      );
    }
    if (hasResponse) return views.response(session.response);
    return <NotSent corner={props.historyAction} />;
  };

  const composer = (
    <RequestComposer
      ref={urlRef}
      draft={draft}
      onDraftChange={props.onDraftChange}
      onSend={() => send()}
      sending={session.sending}
      elapsed={elapsed}
      authContext={props.authContext}
      activeSection={props.activeSection}
      onSectionChange={props.onSectionChange}
      detailsCollapsed={layout === "canvas" && somethingToShow && session.canvasFocus === "response"}
      onToggleDetails={
        layout === "canvas"
          ? () => onSessionChange({ canvasFocus: session.canvasFocus === "response" ? "request" : "response" })
          : undefined
      }
      urlInvalid={urlInvalid}
      kind={kind}
      workspaceConfig={workspaceConfig}
      variableNames={props.variableNames}
      onImportCurl={props.onImportCurl}
      onOpenCode={props.onOpenCode}
      onOpenLink={props.onOpenLink}
      integrations={props.integrations}
      historyAction={somethingToShow ? undefined : props.historyAction}
      schemaSelector={props.schemaSelector}
      historicalStartedAt={props.historicalStartedAt}
      renderSection={props.renderSection}
    />
  );

  if (layout === "canvas") {
    const responseFocused = session.canvasFocus === "response";
    return (
      <div
        className="flex h-full min-h-0 flex-col p-ui-2"
        style={{ gap: "var(--splitter-gutter)" }}
        data-layout="canvas"
      >
        <section
          ref={requestSide}
          aria-label="Request editor"
          className="flex min-h-0 flex-col"
          style={
            !somethingToShow
              ? { flex: "1 1 auto" }
              : responseFocused
                ? { height: "var(--request-collapsed-height)" }
                : { height: "calc((100% - var(--splitter-gutter)) * var(--request-focus-expanded-ratio))" }
          }
        >
          {composer}
        </section>
        {somethingToShow && (
          <section
            aria-label="Response viewer"
            className={mergeClassNames(
              "relative flex min-h-0 flex-1 flex-col",
              !responseFocused && "opacity-ui-inactive",
            )}
          >
            <div className="flex min-h-0 flex-1 flex-col" inert={!responseFocused || undefined}>
              {responseSide()}
            </div>
            {!responseFocused && (
              <button
                type="button"
                aria-label="Focus Response viewer"
                className="absolute inset-0 cursor-pointer bg-transparent"
                onClick={() => onSessionChange({ canvasFocus: "response" })}
              />
            )}
          </section>
        )}
      </div>
    );
  }

  return (
    <SplitLayout
      view={layout}
      ratio={clampSplit(props.splitRatio ?? SPLIT_DEFAULT)}
      onRatioChange={props.onSplitRatioChange}
      first={
        <section
          ref={requestSide}
          aria-label="Request editor"
          className="flex h-full min-h-0 flex-col p-ui-2"
          onFocus={focusRequest}
        >
          {composer}
        </section>
      }
      second={
        <section aria-label="Response viewer" className="flex h-full min-h-0 flex-col">
          {responseSide()}
        </section>
      }
    />
  );
}

function SplitLayout({
  view,
  ratio,
  onRatioChange,
  first,
  second,
}: {
  view: SplitView;
  ratio: number;
  onRatioChange?: (ratio: number) => void;
  first: ReactNode;
  second: ReactNode;
}) {
  const container = useRef<HTMLDivElement>(null);
  const horizontal = sideBySide(view);
  const fixed = onRatioChange === undefined;
  const startDrag = (event: React.PointerEvent<HTMLDivElement>) => {
    if (fixed || event.button !== 0 || !container.current) return;
    event.preventDefault();
    const box = container.current.getBoundingClientRect();
    const length = horizontal ? box.width : box.height;
    const origin = horizontal ? event.clientX : event.clientY;
    const startRatio = ratio;
    const move = (moveEvent: PointerEvent) => {
      const travel = (horizontal ? moveEvent.clientX : moveEvent.clientY) - origin;
      if (length > 0) onRatioChange(clampSplit(startRatio + (travel / length) * 100));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <div
      ref={container}
      data-layout={view}
      className={mergeClassNames("flex h-full min-h-0 min-w-0", horizontal ? "flex-row" : "flex-col")}
    >
      <div className="min-h-0 min-w-0 overflow-hidden" style={{ flex: `0 0 ${ratio}%` }}>
        {first}
      </div>
      <div
        role="separator"
        aria-orientation={horizontal ? "vertical" : "horizontal"}
        aria-label="Resize Request editor and Response viewer"
        aria-valuenow={Math.round(ratio)}
        aria-valuemin={SPLIT_MIN}
        aria-valuemax={SPLIT_MAX}
        tabIndex={fixed ? undefined : 0}
        onKeyDown={(event) => {
          if (fixed) return;
          const next = splitAfterKey(ratio, event.key, view);
          if (next === null) return;
          event.preventDefault();
          onRatioChange(next);
        }}
        onDoubleClick={() => onRatioChange?.(SPLIT_DEFAULT)}
        onPointerDown={startDrag}
        className={mergeClassNames(
          "ui-focus-ring shrink-0 bg-border-subtle",
          horizontal ? "w-splitter-dot cursor-col-resize" : "h-splitter-dot cursor-row-resize",
        )}
      />
      <div className="min-h-0 min-w-0 flex-1 overflow-hidden">{second}</div>
    </div>
  );
}
