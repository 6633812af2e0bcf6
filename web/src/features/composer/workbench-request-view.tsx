// The request document view as the workbench frame mounts it: the frame's props turned into the
// view's, sending through the application's transport, content and request-body services, and
// history through the persistence manager's queue.
import { useEffect, useMemo, useRef, useState } from "react";
import { useApplicationServices } from "@/services";
import type { RequestHistoryQueue } from "@/features/persistence";
import { historyQueueOf } from "@/features/history";
import { executeRequest, effectiveRequest, type WorkspaceRequestConfig } from "@/engine";
import { RequestErrorPanel, ResponsePendingPanel } from "@/features/responses";
import { ResponsePanel, type ResponsePanelProps } from "@/features/responses";
import type { WorkbenchRequestViewProps } from "./request-view-props";
import { RequestCodeDialog } from "@/features/export";
import { DynamicDependencyTree } from "@/features/dynamic-variables";
import type { DependencyStep } from "@/features/dynamic-variables";
import {
  codeDynamicContext,
  documentAuthContext,
  dynamicResolver,
  resolutionFailureHandler,
  sensitiveNamesOf,
  type DynamicSendingInput,
} from "./dynamic-sending";
import { RequestDocumentView } from "./request-document-view";
import type { ExecutionPorts } from "./request-execution";
import { tokenRunnerForSend, useDocumentToken } from "./use-document-token";
import type { RequestSectionId } from "./sections";
import { useVariableActions } from "@/fields";
import type { TokenRuntime } from "@/features/auth";

/**
 * What of the workspace's settings a request of it is sent with; a GraphQL request bound to a
 * connection takes that connection's endpoint and the auth it inherits from it.
 */
export function requestConfigOf(workspace: WorkbenchRequestViewProps["workspaceConfig"]): WorkspaceRequestConfig {
  // A workspace with trace integrations sends through them (tracing off when none is enabled);
  // one without keeps each request's own propagation, else the workspace's.
  const integrations = workspace.integrations.flatMap((r) => (r.kind === "integration" ? [r] : []));
  return {
    headers: workspace.headers,
    auth: workspace.auth,
    schemaConnections: workspace.schemaConnections,
    ...(integrations.length > 0 ? { integrations } : {}),
    ...(workspace.tracePropagation !== undefined ? { tracePropagation: workspace.tracePropagation } : {}),
  };
}

/** A send through the application's transport, with the document's token runtime renewing its token. */
function transportSend(
  services: ReturnType<typeof useApplicationServices>,
  cookieJar: WorkbenchRequestViewProps["cookieJar"],
  runtime: TokenRuntime,
): ExecutionPorts["send"] {
  return (request, context, options) => {
    const runner = tokenRunnerForSend(runtime, options.signal);
    return executeRequest(
      request,
      context,
      cookieJar,
      runner,
      services.httpTransport,
      services.responseContent,
      options,
      services.requestBodies,
    );
  };
}

/** The editors read these when they offer or create a variable, so one object serves every render. */
/** The request as it is sent, the context its authentication resolves in, and its token runtime. */
function useRequestAuth(props: WorkbenchRequestViewProps, config: WorkspaceRequestConfig) {
  const sensitive = useMemo(() => sensitiveNamesOf(props.runtimeVariables), [props.runtimeVariables]);
  const authContext = useMemo(
    () =>
      documentAuthContext(
        props.draft,
        props.requestKind,
        config,
        props.workspaceName,
        props.variables,
        sensitive,
        props.documentId,
      ),
    [props.draft, props.requestKind, config, props.workspaceName, props.variables, sensitive, props.documentId],
  );
  const effective = useMemo(
    () => effectiveRequest(props.draft, props.requestKind, config),
    [props.draft, props.requestKind, config],
  );
  const token = useDocumentToken(
    props.draft,
    effective.auth,
    props.setDraft,
    authContext,
    props.onWorkspaceAuthChange,
    props.onTokenObtained,
  );
  return { authContext, effective, token };
}

export function WorkbenchRequestView(props: WorkbenchRequestViewProps) {
  const services = useApplicationServices();
  const [codeOpen, setCodeOpen] = useState(false);
  // Confirming a stored secret's destination sends again once the confirmed record is in place.
  const [confirmedSends, setConfirmedSends] = useState(0);
  useEffect(() => {
    if (confirmedSends > 0) props.actionsRef.current?.send();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [confirmedSends]);
  const queue = (services.persistence as { history?: unknown } | undefined)?.history;
  const history = historyQueueOf(queue) ? (queue as RequestHistoryQueue) : null;
  const config = useMemo(() => requestConfigOf(props.workspaceConfig), [props.workspaceConfig]);
  const { authContext, effective, token } = useRequestAuth(props, config);
  const dynamicInput = useRef<() => DynamicSendingInput>(() => {
    throw new Error("The request view is not mounted.");
  });
  dynamicInput.current = (): DynamicSendingInput => ({
    workspaceId: props.workspaceId,
    workspaceName: props.workspaceName,
    config,
    documentId: props.documentId,
    documentName: props.documentName,
    kind: props.requestKind,
    environmentId: props.environmentId,
    documents: props.sourceDocuments,
    variablesInScope: props.variablesInScopeFor,
    variablesForEnvironment: props.variablesForEnvironment,
    persistentCache: props.dynamicVariableCache,
    sessionCache: props.dynamicVariableSessionCache,
    cookieJar: props.cookieJar,
    services,
    ...(history ? { history } : {}),
    onCacheChange: props.onDynamicVariableCacheChange,
    onHistoryError: props.onHistoryError,
    ...(props.onTokenObtained ? { onTokenObtained: props.onTokenObtained } : {}),
  });
  const resolveDynamic = useMemo(() => dynamicResolver(() => dynamicInput.current()), []);
  // Rebuilt only when what the script depends on changes, so the open dialog does not prepare again on every render.
  const codeContext = useMemo(
    () => (codeOpen ? codeDynamicContext(dynamicInput.current()) : undefined),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [codeOpen, props.sourceDocuments, props.environmentId, props.runtimeVariables, config, props.documentId],
  );
  const onResolutionFailure = useMemo(() => resolutionFailureHandler(() => dynamicInput.current().onCacheChange), []);
  const actions = useRef(props.actionsRef);
  actions.current = props.actionsRef;
  const graphql = props.requestKind === "graphql";
  // The panel around the view offers, opens and creates the variables its editors name.
  const variableActions = useVariableActions();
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
        authContext={token.authContext}
        tokenRuntime={token.runtime}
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
        sendRequest={transportSend(services, props.cookieJar, token.runtime)}
        resolveDynamic={resolveDynamic}
        onResolutionFailure={onResolutionFailure}
        schemaSelector={props.schemaSelector}
        {...(props.onOpenSchema ? { onOpenSchema: props.onOpenSchema } : {})}
        schema={props.schema ?? null}
        {...(props.onOpenGraphqlType ? { onOpenGraphqlType: props.onOpenGraphqlType } : {})}
        history={history ?? undefined}
        onHistoryError={props.onHistoryError}
        onReplay={props.onReplay}
        historicalStartedAt={props.historyStartedAt}
        integrations={props.traceIntegrations}
        onAddTraceProvider={props.onAddTraceProvider}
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
          error: (message, confirm) => (
            <RequestErrorPanel
              message={message}
              {...(confirm && props.onConfirmSecret
                ? {
                    onConfirm: () => {
                      props.onConfirmSecret!(confirm);
                      setConfirmedSends((count) => count + 1);
                    },
                  }
                : {})}
            />
          ),
          dependencies: ({ steps, failed }) => (
            <DynamicDependencyTree
              steps={steps as DependencyStep[]}
              rootName={props.documentName}
              failed={failed}
              onOpenHistory={props.onOpenDependency}
              onOpenVariable={(id) => variableActions?.onOpenVariable(id)}
            />
          ),
        }}
        actionsRef={actions.current}
      />
      {codeOpen && (
        <RequestCodeDialog
          draft={effective}
          context={authContext}
          cookieJar={props.cookieJar}
          {...(codeContext ? { dynamicContext: codeContext } : {})}
          onClose={() => setCodeOpen(false)}
        />
      )}
    </>
  );
}
