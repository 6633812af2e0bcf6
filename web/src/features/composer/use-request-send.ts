// The send of a request document: one execution at a time, the mark of an empty URL, the scheme
// made whole before sending, progress and the running time, and the cancel by button or Escape.
import { useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState } from "react";
import { derivePathParams, normalizeUrlScheme, parseQueryRows } from "@/model/url-params";
import { effectiveRequest } from "@/engine";
import { flushPendingEdits } from "@/lib/pending-edits";
import { cloneWithFiles, type Request } from "@/model/workspace";
import { RequestExecution, type ExecutionProgress, type ExecutionSessionPatch } from "./request-execution";
import type { RequestDocumentViewProps } from "./request-document-props";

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

export function useRequestSend(props: RequestDocumentViewProps) {
  const { draft, session } = props;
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

  const focusUrl = useCallback(() => urlRef.current?.focus(), []);

  const send = useCallback(
    (operationName?: string) => {
      // What the fields show is what is sent: a held edit is drawn into the props read below.
      flushPendingEdits();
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
  useEffect(() => {
    if (!session.sending) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !event.defaultPrevented) cancel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [session.sending, cancel]);

  return { urlInvalid, progress, urlRef, requestSide, elapsed, send, cancel };
}
