// A request document: the composer and the response side in the chosen layout. The view owns the
// send: it marks an empty URL, normalises the scheme, runs one send at a time, shows progress and
// the running time, cancels, and hands every dispatched execution to the request history.
import { useMemo } from "react";
import { effectiveRequest } from "@/engine";
import type { TokenRuntime } from "@/features/auth";
import { useRequestTokenRuntime } from "./auth-section";
import { RequestComposer } from "./request-composer";
import { clampSplit, SPLIT_DEFAULT } from "./request-layout";
import { CanvasLayout, SplitLayout } from "./request-layouts";
import { ResponseSide, responseState } from "./response-side";
import { useRequestSend } from "./use-request-send";
import type { RequestDocumentViewProps } from "./request-document-props";

export type { ResponseViews } from "./response-side";

export type { RequestDocumentViewProps, RequestViewActions, RequestViewSession } from "./request-document-props";

export function RequestDocumentView(props: RequestDocumentViewProps) {
  if (props.tokenRuntime) return <DocumentView {...props} tokenRuntime={props.tokenRuntime} />;
  return <WithOwnTokenRuntime {...props} />;
}

/** A token runtime for as long as the document is open, also while another section is shown. */
function WithOwnTokenRuntime(props: RequestDocumentViewProps) {
  const { draft, kind, workspaceConfig } = props;
  const effectiveAuth = useMemo(
    () => effectiveRequest(draft, kind, workspaceConfig).auth,
    [draft, kind, workspaceConfig],
  );
  const { runtime, authContext } = useRequestTokenRuntime(
    draft,
    effectiveAuth,
    props.onDraftChange,
    props.authContext,
    props.onSourceAuthChange,
  );
  return <DocumentView {...props} authContext={authContext} tokenRuntime={runtime} />;
}

function DocumentView(props: RequestDocumentViewProps & { tokenRuntime: TokenRuntime }) {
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
      tokenRuntime={props.tokenRuntime}
      onSourceAuthChange={props.onSourceAuthChange}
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
      onImportCurl={props.onImportCurl}
      onOpenCode={props.onOpenCode}
      onOpenLink={props.onOpenLink}
      integrations={props.integrations}
      onAddTraceProvider={props.onAddTraceProvider}
      historyAction={somethingToShow ? undefined : props.historyAction}
      schemaSelector={props.schemaSelector}
      {...(props.onOpenSchema ? { onOpenSchema: props.onOpenSchema } : {})}
      historicalStartedAt={props.historicalStartedAt}
      renderSection={props.renderSection}
      schema={props.schema ?? null}
      onRunOperation={(name) => send(name)}
      {...(props.onOpenGraphqlType ? { onOpenGraphqlType: props.onOpenGraphqlType } : {})}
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
