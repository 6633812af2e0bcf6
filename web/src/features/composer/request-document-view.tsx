// A request document: the composer and the response side in the chosen layout. The view owns the
// send: it marks an empty URL, normalises the scheme, runs one send at a time, shows progress and
// the running time, cancels, and hands every dispatched execution to the request history.
import type { ReactNode, Ref } from "react";
import type { AuthContext } from "@/features/auth";
import type { HistoryExecution } from "@/features/history";
import type { TraceIntegration, WorkspaceRequestConfig } from "@/features/requests";
import type { RequestSession } from "@/model/request-session";
import type { Request } from "@/model/workspace";
import { RequestComposer } from "./request-composer";
import type { ExecutionPorts } from "./request-execution";
import { clampSplit, SPLIT_DEFAULT, type LayoutView } from "./request-layout";
import { CanvasLayout, SplitLayout } from "./request-layouts";
import { ResponseSide, responseState, type ResponseViews } from "./response-side";
import type { RequestSectionId } from "./sections";
import { useRequestSend } from "./use-request-send";

export type { ResponseViews } from "./response-side";

/** The request view reads and patches the workbench's session of its request. */
export type RequestViewSession = RequestSession;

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

export function RequestDocumentView(props: RequestDocumentViewProps) {
  const { draft, session, onSessionChange, layout, kind, workspaceConfig } = props;
  const { urlInvalid, progress, urlRef, requestSide, elapsed, send, cancel } = useRequestSend(props);
  const { showsDependencies, hasResponse } = responseState(session);
  const somethingToShow = hasResponse || session.error !== "" || session.sending || showsDependencies;
  const focusRequest = () => onSessionChange({ canvasFocus: "request" });

  const responseSide = (
    <ResponseSide
      session={session}
      views={props.responseViews}
      progress={progress}
      elapsed={elapsed}
      historyAction={props.historyAction}
      onCancel={cancel}
    />
  );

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
    return (
      <CanvasLayout
        requestSide={requestSide}
        somethingToShow={somethingToShow}
        responseFocused={session.canvasFocus === "response"}
        composer={composer}
        response={responseSide}
        onFocusResponse={() => onSessionChange({ canvasFocus: "response" })}
      />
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
          {responseSide}
        </section>
      }
    />
  );
}
