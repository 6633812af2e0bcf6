// The request document view as the workbench frame mounts it: the frame's props turned into the
// view's, sending through the application's transport, content and request-body services, and
// history through the persistence manager's queue.
import { useMemo, useRef, useState } from "react";
import { useApplicationServices } from "@/app/services-context";
import type { RequestHistoryQueue } from "@/features/history/queue";
import { historyQueueOf } from "@/features/history/use-request-history";
import { executeRequest } from "@/features/requests/compile";
import { effectiveRequest, type WorkspaceRequestConfig } from "@/features/requests/effective-request";
import { RequestErrorPanel, ResponsePendingPanel } from "@/features/responses/pending-panels";
import { ResponsePanel, type ResponsePanelProps } from "@/features/responses/response-panel";
import type { RequestDocumentViewProps as FrameProps } from "@/features/workbench/frame/mounts";
import { RequestCodeDialog } from "@/features/export/request-code-dialog";
import { RequestDocumentView } from "./request-document-view";
import type { RequestSectionId } from "./sections";

export function WorkbenchRequestView(props: FrameProps) {
  const services = useApplicationServices();
  const [codeOpen, setCodeOpen] = useState(false);
  const queue = (services.persistence as { history?: unknown } | undefined)?.history;
  const history = historyQueueOf(queue) ? (queue as RequestHistoryQueue) : null;
  const config: WorkspaceRequestConfig = useMemo(
    () => ({
      headers: props.workspaceConfig.headers,
      auth: props.workspaceConfig.auth,
      ...(props.workspaceConfig.tracePropagation !== undefined
        ? { tracePropagation: props.workspaceConfig.tracePropagation }
        : {}),
    }),
    [props.workspaceConfig],
  );
  const sensitive = useMemo(
    () => props.runtimeVariables.filter((variable) => variable.enabled && variable.sensitive).map((v) => v.name.trim()),
    [props.runtimeVariables],
  );
  const authContext = useMemo(
    () => ({ variables: props.variables, sensitiveVariableNames: sensitive, requestDocumentId: props.documentId }),
    [props.variables, sensitive, props.documentId],
  );
  const actions = useRef(props.actionsRef);
  actions.current = props.actionsRef;
  const graphql = props.requestKind === "graphql";
  const ratio = props.view === "canvas" ? undefined : props.splitRatios?.[props.view];

  return (
    <>
      <RequestDocumentView
        draft={props.draft}
        onDraftChange={(draft) => props.setDraft(draft)}
        kind={props.requestKind}
        workspaceConfig={config}
        workspaceId={props.workspaceId}
        documentId={props.documentId}
        documentName={props.documentName}
        authContext={authContext}
        session={props.session}
        onSessionChange={props.onSessionChange}
        layout={props.view}
        splitRatio={ratio}
        onSplitRatioChange={
          props.view === "canvas"
            ? undefined
            : (next) => props.onSplitRatioChange(props.view as "horizontal" | "vertical", next)
        }
        activeSection={props.requestSection as RequestSectionId}
        onSectionChange={props.onRequestSectionChange}
        sendRequest={(request, context, options) =>
          executeRequest(
            request,
            context,
            props.cookieJar,
            undefined,
            services.httpTransport,
            services.responseContent,
            options,
            services.requestBodies,
          )
        }
        history={history ?? undefined}
        onHistoryError={props.onHistoryError}
        onReplay={props.onReplay}
        historicalStartedAt={props.historyStartedAt}
        variableNames={Object.keys(props.variables)}
        onImportCurl={props.onImportCurl}
        onOpenCode={() => setCodeOpen(true)}
        onOpenLink={(url) => void services.workspaceShell.openExternalUrl(url).catch(() => {})}
        responseViews={{
          response: (response) => (
            <ResponsePanel
              response={response as ResponsePanelProps["response"]}
              graphql={graphql}
              workspaceId={props.workspaceId}
              documentId={props.documentId}
              onOpenHistory={props.onOpenHistory}
              historyEntryId={props.historyEntryId}
              historyStartedAt={props.historyStartedAt}
              onReturnCurrent={props.onReturnCurrent}
            />
          ),
          pending: ({ progress, elapsed, onCancel }) => (
            <ResponsePendingPanel
              graphql={graphql}
              onCancel={onCancel}
              progress={progress ?? undefined}
              elapsed={elapsed}
            />
          ),
          error: (message) => <RequestErrorPanel message={message} />,
        }}
        actionsRef={actions.current}
      />
      {codeOpen && (
        <RequestCodeDialog
          draft={effectiveRequest(props.draft, props.requestKind, config)}
          context={authContext}
          cookieJar={props.cookieJar}
          onClose={() => setCodeOpen(false)}
        />
      )}
    </>
  );
}
