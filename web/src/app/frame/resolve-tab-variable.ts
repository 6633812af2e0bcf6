// Resolving one dynamic variable from the variables tab: its source requests run as a send of a
// request that uses only that variable would, always fetched afresh; what resolved is cached in
// the workspace as it is by then, also when a later step fails.
import type { ApplicationServices } from "@/services";
import type { WorkspaceCookieJar } from "@/engine";
import {
  DEPENDENCY_HISTORY_FAILED,
  dependencyExecutor,
  historyRecorder,
  type DynamicSendingInput,
  type SourceDocument,
  type WorkspaceConfiguration,
} from "@/features/composer";
import type { DependencyStep } from "@/features/dynamic-variables";
import {
  isDynamicVariableResolutionError,
  resolveDynamicVariables,
  type DynamicCache,
} from "@/features/dynamic-variables";
import {
  createHttpDocument,
  variablesInScope,
  type Variable,
  type Workspace,
  type WorkspaceStore,
} from "@/model/workspace";
import { keepObtainedToken } from "@/features/workbench";
import type { HistoryService } from "./use-request-sessions";

/** The host of the stand-in request through which a dynamic variable is resolved on its own. */
const VARIABLE_PROBE_HOST = "dynamic-variable.invalid";

export interface TabVariableContext {
  store: WorkspaceStore;
  workspace: Workspace;
  configuration: WorkspaceConfiguration;
  sourceDocuments: readonly SourceDocument[];
  sessionCache: Map<string, unknown>;
  cookieJar: WorkspaceCookieJar;
  services: ApplicationServices & { readonly persistence: { readonly history: HistoryService } };
  variablesForEnvironment(environmentId: string | null): Promise<readonly Variable[]>;
  updateWorkspace(id: string, change: (workspace: Workspace) => Workspace): void;
  reportError(message: string): void;
}

export async function resolveTabVariable(
  context: TabVariableContext,
  variable: Variable,
  onSteps: (steps: DependencyStep[]) => void,
): Promise<DependencyStep[]> {
  if (variable.kind !== "dynamic-request") return [];
  const { store, workspace, configuration, services, reportError } = context;
  const history = services.persistence.history;
  const workspaceId = workspace.id;
  const mergeCache = (cache: DynamicCache) =>
    context.updateWorkspace(workspaceId, (w) => ({
      ...w,
      dynamicVariableCache: { ...w.dynamicVariableCache, ...(cache as Workspace["dynamicVariableCache"]) },
    }));
  const config = {
    headers: configuration.headers,
    auth: configuration.auth,
    ...(configuration.tracePropagation !== undefined ? { tracePropagation: configuration.tracePropagation } : {}),
  };
  const input: DynamicSendingInput = {
    workspaceId,
    workspaceName: workspace.name,
    config,
    documentId: `variable-${variable.id}`,
    documentName: variable.name,
    kind: "http",
    environmentId: workspace.activeEnvironmentId,
    documents: context.sourceDocuments,
    variablesInScope: (id) => variablesInScope(workspace, store.globalVariables, id),
    persistentCache: workspace.dynamicVariableCache,
    sessionCache: context.sessionCache,
    cookieJar: context.cookieJar,
    services,
    ...(history ? { history } : {}),
    onCacheChange: mergeCache,
    onHistoryError: reportError,
    onTokenObtained: (id, update) =>
      context.updateWorkspace(workspaceId, (w) => keepObtainedToken(w, id, update, store.globalVariables)),
  };
  const request = { ...createHttpDocument().request, url: `http://${VARIABLE_PROBE_HOST}/{{${variable.name}}}` };
  const release = history?.retainAttachments(workspaceId) ?? (() => {});
  try {
    const result = await resolveDynamicVariables({
      root: { id: input.documentId, name: variable.name, kind: "http", request },
      environmentId: input.environmentId,
      documents: input.documents,
      variablesForEnvironment: context.variablesForEnvironment,
      persistentCache: input.persistentCache,
      sessionCache: input.sessionCache,
      forceVariableIds: new Set([variable.id]),
      execute: dependencyExecutor(input, new AbortController().signal),
      responseContent: services.responseContent,
      onSteps,
      onExecuted: historyRecorder(input),
      onHistoryError: () => reportError(DEPENDENCY_HISTORY_FAILED),
      workspaceConfig: config,
    });
    mergeCache(result.cache);
    return result.steps;
  } catch (error) {
    if (isDynamicVariableResolutionError(error)) mergeCache(error.cache);
    throw error;
  } finally {
    release();
  }
}
