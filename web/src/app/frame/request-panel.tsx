// The panel of a request document: the request view, or for a history entry without an editable
// snapshot the response it got, with the way back to the live document where there is one.
import { WorkbenchRequestView } from "@/features/composer";
import { SchemaStatusIcon } from "@/features/graphql";
import { isHistoricalDocument, returnToLiveDocument } from "@/features/history";
import { ResponsePanel, type ShownResponse } from "@/features/responses";
import { useRequestTracing } from "@/features/traces";
import {
  confirmSecretDestination,
  createConnectionFromRequest,
  openSchema,
  setSchemaConnection,
  SchemaSelector,
} from "@/features/workbench";
import {
  documentTitle,
  isRequestDocument,
  variablesInScope,
  type RequestDocument,
  type Workspace,
} from "@/model/workspace";
import { parseStoredResponse } from "@/model/request-defaults";
import { sourceDocumentsOf, tabKeyOf, tokenHomeOf, variableValuesOf, type PanelContext } from "./panel-context";

interface StoredResponsePanelProps {
  response: unknown;
  workspaceId: string;
  documentId: string;
  historyEntryId?: string;
  historyStartedAt?: number;
  onOpenHistory(entryId: string): void;
  onReturnCurrent?: () => void;
}

/** A stored response (a read-only history entry's) in the response viewer; an unreadable one shows nothing. */
function StoredResponsePanel({ response, ...rest }: StoredResponsePanelProps) {
  const shown = parseStoredResponse(response) as ShownResponse | null;
  if (!shown) return null;
  return <ResponsePanel response={shown} {...rest} />;
}

function setRequestSection(w: Workspace, id: string, section: string): Workspace {
  return {
    ...w,
    documents: w.documents.map((d) =>
      d.id === id && isRequestDocument(d) ? { ...d, ui: { ...d.ui, requestSection: section } } : d,
    ),
  };
}

/** What the request view shows of a history entry, or of a live document. */
function documentPlace(context: PanelContext, document: RequestDocument) {
  const { editActive, sessions, leave, configuration, store, workspace } = context;
  const historical = isHistoricalDocument(document) ? document : undefined;
  if (historical) {
    return {
      historyEntryId: historical.historical.entryId,
      historyStartedAt: historical.historical.startedAt,
      dynamicExecution: historical.historical.dynamicExecution,
      onReplay: (operationName?: string) =>
        sessions.applyHistorical(historical, operationName === undefined ? {} : { operationName }),
    };
  }
  return {
    onOpenSchema: () => editActive((w) => openSchema(w)),
    onOpenGraphqlType: (name: string) => editActive((w) => openSchema(w, name)),
    schemaSelector: (
      <SchemaSelector
        connections={configuration.schemaConnections}
        activeId={document.request.graphql?.schemaId}
        statusOf={(connection) => (
          <SchemaStatusIcon
            connection={connection}
            config={configuration}
            variables={variableValuesOf(store, workspace).values}
            environmentId={workspace.activeEnvironmentId}
          />
        )}
        onSelect={(id) => editActive((w) => setSchemaConnection(w, id))}
        onCreate={() => {
          leave();
          editActive((w) => createConnectionFromRequest(w, document.id));
        }}
      />
    ),
  };
}

export function RequestPanel({ context, document }: { context: PanelContext; document: RequestDocument }) {
  const { store, workspace, editActive, commands, sessions, variablesTab, configuration } = context;
  const tracing = useRequestTracing();
  // The request's settings offer the trace integrations the native side can use and that are switched on.
  const traceIntegrations = configuration.integrations.flatMap((r) =>
    r.kind === "integration" && tracing.traces.some((t) => t.id === r.id && t.enabled && t.available) ? [r] : [],
  );
  const historical = isHistoricalDocument(document) ? document : undefined;
  const live = historical
    ? workspace.documents.some((d) => d.id === historical.historical.documentId && !("historical" in d && d.historical))
    : false;
  const onReturnCurrent = historical && live ? () => editActive((w) => returnToLiveDocument(w, historical)) : undefined;
  if (historical?.historical.readOnly && document.lastResponse !== null && document.lastResponse !== undefined) {
    return (
      <div className="p-4">
        <StoredResponsePanel
          response={document.lastResponse}
          workspaceId={workspace.id}
          documentId={historical.historical.documentId}
          historyEntryId={historical.historical.entryId}
          historyStartedAt={historical.historical.startedAt}
          onOpenHistory={(entryId) => sessions.openHistoryEntry(entryId, true)}
          {...(onReturnCurrent ? { onReturnCurrent } : {})}
        />
      </div>
    );
  }
  const { values, records } = variableValuesOf(store, workspace);
  return (
    <WorkbenchRequestView
      key={`${tabKeyOf(workspace)}:${workspace.activeEnvironmentId ?? "none"}`}
      draft={document.request}
      setDraft={commands.setDraft(document.id)}
      requestKind={document.kind}
      workspaceConfig={historical ? { ...configuration, schemaConnections: [] } : configuration}
      workspaceName={workspace.name}
      workspaceId={workspace.id}
      documentId={historical ? historical.historical.documentId : document.id}
      documentName={documentTitle(document)}
      sourceDocuments={sourceDocumentsOf(workspace)}
      schema={context.activeSchema}
      {...documentPlace(context, document)}
      {...(onReturnCurrent ? { onReturnCurrent } : {})}
      onOpenHistory={(entryId) => sessions.openHistoryEntry(entryId, true)}
      onOpenDependency={(entryId) => sessions.openHistoryEntry(entryId)}
      onHistoryError={context.reportError}
      onCreateVariable={variablesTab.createFromResponse}
      onWorkspaceAuthChange={commands.changeAuthById}
      onTokenObtained={tokenHomeOf(context)}
      onConfirmSecret={(confirm) => editActive((w) => confirmSecretDestination(w, confirm))}
      onImportCurl={(text) => context.imports.importCurl(text, true)}
      view={workspace.ui.view}
      splitRatios={workspace.ui.splitRatios}
      onSplitRatioChange={(view, ratio) =>
        editActive((w) => ({ ...w, ui: { ...w.ui, splitRatios: { ...w.ui.splitRatios, [view]: ratio } } }))
      }
      requestSection={document.ui.requestSection}
      onRequestSectionChange={(section) => editActive((w) => setRequestSection(w, document.id, section))}
      variables={values}
      runtimeVariables={records}
      environmentId={workspace.activeEnvironmentId}
      variablesForEnvironment={(id) => variablesTab.secrets.variablesForEnvironment(workspace.id, id)}
      variablesInScopeFor={(id) => variablesInScope(workspace, store.globalVariables, id)}
      dynamicVariableCache={workspace.dynamicVariableCache}
      dynamicVariableSessionCache={context.sessionCache}
      onDynamicVariableCacheChange={(entries) =>
        editActive((w) => ({ ...w, dynamicVariableCache: { ...w.dynamicVariableCache, ...entries } }))
      }
      cookieJar={context.jar}
      session={sessions.sessionOf(document)}
      onSessionChange={sessions.onSessionChange}
      actionsRef={sessions.actionsRef}
      traceIntegrations={traceIntegrations}
      onAddTraceProvider={tracing.addProvider}
    />
  );
}
