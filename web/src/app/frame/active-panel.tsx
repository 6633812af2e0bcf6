// The panel of the active tab: a special tab (settings, variables, cookies), the empty state, an
// extension document, a schema connection or a request, below the providers its views read.
import {
  CookieJarView,
  EmptyWorkbench,
  ExtensionDocumentView,
  FileChangeNotice,
  hasFileChange,
  looksLikeCurl,
  changeSchemaConnection,
  requestFromOperation,
  setCookieJarUse,
  toggleDefaultConnection,
  WorkspaceSettingsMount,
} from "@/features/workbench";
import { SchemaConnectionView } from "@/features/graphql";
import { RequestTracingProvider } from "@/features/traces";
import { VariablesView } from "@/features/variables-editor";
import { VariableActionsProvider } from "@/fields";
import { openDocumentTab, settleFileChange, specialTabOf, type WorkspaceDocument } from "@/model/workspace";
import { PanelBoundary, TabStateScope, type TabViewStateStore } from "@/ui";
import {
  activeDocumentOf,
  sourceDocumentsOf,
  tabKeyOf,
  tokenHomeOf,
  variableValuesOf,
  type PanelContext,
} from "./panel-context";
import { RequestPanel } from "./request-panel";
import { activeRequestOf } from "./use-request-sessions";

function VariablesPanel({ context }: { context: PanelContext }) {
  const { store, workspace, variablesTab, editActive, sessions } = context;
  const { tab, setTab, change } = variablesTab;
  return (
    <VariablesView
      key={workspace.id}
      workspace={workspace}
      workspaces={store.workspaces}
      globalVariables={store.globalVariables}
      documents={sourceDocumentsOf(workspace)}
      requestConfig={context.configuration}
      scope={tab.scope}
      selectedId={tab.selectedId}
      draft={tab.draft}
      onScopeChange={(scope) => setTab((current) => ({ ...current, scope }))}
      onSelectionChange={(selectedId) => setTab((current) => ({ ...current, selectedId }))}
      onDraftChange={(draft) => setTab((current) => ({ ...current, draft }))}
      onWorkspaceVariablesChange={change.workspace}
      onGlobalVariablesChange={change.global}
      onEnvironmentChange={change.environment}
      onDeleteEnvironment={change.remove}
      onOpenRequest={(id) => editActive((w) => openDocumentTab(w, id))}
      onOpenHistory={(entryId) => sessions.openHistoryEntry(entryId)}
      onImportEnvironment={context.importEnvironment}
      onResolveVariable={context.resolveVariable}
    />
  );
}

function CookiesPanel({ context }: { context: PanelContext }) {
  const { workspace, editActive } = context;
  const activeRequest = activeRequestOf(workspace);
  const rendered = { activeEnvironmentId: workspace.activeEnvironmentId, environments: workspace.environments };
  return (
    <section aria-label="Workspace cookies" className="m-4 overflow-auto rounded border border-border-subtle p-3">
      <PanelBoundary>
        <CookieJarView
          jar={context.jar}
          url={activeRequest?.request.url ?? ""}
          enabled={activeRequest?.request.useCookieJar ?? true}
          onEnabledChange={(on) => {
            if (activeRequest) editActive((w) => setCookieJarUse(w, activeRequest.id, on, rendered));
          }}
        />
      </PanelBoundary>
    </section>
  );
}

function PanelSwitch({ context }: { context: PanelContext }) {
  const { store, workspace, editActive, commands, imports } = context;
  const special = specialTabOf(workspace.ui);
  if (special === "settings") {
    return (
      <WorkspaceSettingsMount
        workspace={workspace}
        onChange={editActive}
        onDelete={context.deleteWorkspace}
        {...(store.workspaceFolders?.[workspace.id] ? { folder: store.workspaceFolders[workspace.id] } : {})}
        variables={variableValuesOf(store, workspace).values}
        onProfileToken={tokenHomeOf(context)}
      />
    );
  }
  if (special === "variables") return <VariablesPanel context={context} />;
  if (special === "cookies") return <CookiesPanel context={context} />;
  const activeDocument = activeDocumentOf(workspace);
  if (!activeDocument) {
    return (
      <EmptyWorkbench
        onNew={() => commands.newDocument()}
        onPasteCurl={imports.pasteCurl}
        onPasteCommand={(text) => {
          if (looksLikeCurl(text)) imports.importCurl(text, false);
        }}
        pasteTargetRef={imports.pasteTargetRef}
      />
    );
  }
  if (hasFileChange(activeDocument)) return <WithFileChange context={context} document={activeDocument} />;
  return <DocumentPanel context={context} document={activeDocument} />;
}

/** A document whose file changed on disk under its unsaved edits: the choice above the document, still editable. */
function WithFileChange({ context, document }: { context: PanelContext; document: WorkspaceDocument }) {
  return (
    <div className="flex h-full min-h-0 flex-col">
      <FileChangeNotice
        document={document}
        onChoose={(choice) => context.editActive((w) => settleFileChange(w, document.id, choice))}
      />
      <div className="min-h-0 flex-1">
        <DocumentPanel context={context} document={document} />
      </div>
    </div>
  );
}

function DocumentPanel({ context, document: activeDocument }: { context: PanelContext; document: WorkspaceDocument }) {
  const { store, workspace, editActive, commands, registry } = context;
  const tabKey = tabKeyOf(workspace);
  if (activeDocument.kind === "extension") {
    return (
      <ExtensionDocumentView
        key={tabKey}
        document={activeDocument}
        registration={registry.documentType(activeDocument.extensionType)}
        onChange={(patch) => commands.changeExtension(activeDocument.id, patch)}
      />
    );
  }
  if (activeDocument.kind === "schema") {
    return (
      <SchemaConnectionView
        key={`${tabKey}:${context.environmentKey}`}
        document={activeDocument}
        variables={variableValuesOf(store, workspace).values}
        workspaceConfig={context.configuration}
        cookieJar={context.jar}
        environmentId={workspace.activeEnvironmentId}
        isDefault={workspace.defaultGraphqlSchemaId === activeDocument.id}
        onDefaultChange={() => editActive((w) => toggleDefaultConnection(w, activeDocument.id))}
        onChange={(patch) => editActive((w) => changeSchemaConnection(w, activeDocument.id, patch))}
        onWorkspaceAuthChange={commands.changeAuthById}
        onCreateRequest={(operation) => editActive((w) => requestFromOperation(w, operation))}
      />
    );
  }
  return <RequestPanel context={context} document={activeDocument} />;
}

export function ActivePanel({ context, tabStates }: { context: PanelContext; tabStates: TabViewStateStore }) {
  const { store, workspace, configuration, variablesTab } = context;
  const tabKey = tabKeyOf(workspace);
  const { values, records } = variableValuesOf(store, workspace);
  return (
    <RequestTracingProvider
      workspaceId={workspace.id}
      request={activeRequestOf(workspace)?.request}
      workspacePropagation={workspace.requestConfig?.tracePropagation}
      definitions={configuration.integrations}
      authContext={{
        variables: values,
        workspaceProfiles: (workspace.requestConfig?.auth ?? [])
          .filter((p) => p.enabled)
          .map((p) => ({ id: p.id, name: p.name, auth: p.value })),
        onTokenObtained: tokenHomeOf(context),
      }}
      addProvider={() => {
        const scope = tabStates.scope(`${workspace.id}:settings`);
        scope.set("settings.tab", "integrations");
        scope.set("settings.catalog", true);
        context.commands.openSettings();
      }}
    >
      <VariableActionsProvider
        value={{
          definitions: records,
          onOpenVariable: variablesTab.openVariable,
          onCreateMissingVariable: variablesTab.createMissingVariable,
        }}
      >
        <TabStateScope key={tabKey} store={tabStates} id={tabKey}>
          {/* A fault of one tab's panel stays in it; another tab starts with a boundary of its own. */}
          <PanelBoundary>
            <PanelSwitch context={context} />
          </PanelBoundary>
        </TabStateScope>
      </VariableActionsProvider>
    </RequestTracingProvider>
  );
}
