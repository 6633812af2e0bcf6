// What a document view needs to resolve dynamic variables before its send: every source request
// goes out through the same executor as the request itself, with an auth context of its own, and
// each execution is kept in the history with its place in the run.
import {
  type AuthContext,
  type AuthSource,
  applicableAuthProfiles,
  selectWorkspaceAuthProfile,
  executeRequest,
  type ExecuteOptions,
  type RequestBodies,
  type WorkspaceCookieJar,
  detachSchemaConnection,
  effectiveRequest,
  withSchemaAuth,
  type WorkspaceRequestConfig,
  type ExchangeResult,
} from "@/engine";
import { createOAuthTokenRunner, type TokenHome } from "@/features/auth";
import {
  isDynamicVariableResolutionError,
  resolveDynamicVariables,
  type DynamicCache,
  type ExecutedDependency,
} from "@/features/dynamic-variables";
import { kindOf, type DependencyStep, type SourceDocument } from "@/features/dynamic-variables";
import type { DependencyScriptOptions } from "@/features/export";
import type { HistoryExecution } from "@/features/persistence";
import type { HttpTransport, ResponseContentService } from "@/services";
import { cloneWithFiles, createRequest, type AuthProfile, type Request, type Variable } from "@/model/workspace";
import type { DynamicResolution } from "./request-execution";

export const DEPENDENCY_HISTORY_FAILED = "Could not save dependency history.";

const profileSource = (profile: AuthProfile, workspaceName: string): AuthSource => ({
  id: profile.id,
  name: profile.name || workspaceName,
  auth: profile.value,
});

/** The auth context a request of this workspace is sent with: its values, secrets and the profiles it may inherit. */
export function documentAuthContext(
  request: Request,
  kind: "http" | "graphql",
  config: WorkspaceRequestConfig,
  workspaceName: string,
  values: Record<string, string>,
  sensitiveNames: readonly string[],
  documentId: string,
): AuthContext {
  const inherit = request.auth.type === "inherit" ? request.auth.inherit.profileId : undefined;
  const chosen = request.workspace.authEnabled ? selectWorkspaceAuthProfile(config, kind, inherit) : undefined;
  return withSchemaAuth(request, config, {
    variables: values,
    sensitiveVariableNames: sensitiveNames,
    ...(chosen ? { workspace: profileSource(chosen, workspaceName) } : {}),
    workspaceProfiles: applicableAuthProfiles(config, kind).map((profile) => profileSource(profile, workspaceName)),
    requestDocumentId: documentId,
  });
}

export const sensitiveNamesOf = (variables: readonly Variable[]) =>
  variables.filter((variable) => variable.enabled && variable.sensitive).map((variable) => variable.name.trim());

export interface DynamicSendingInput {
  workspaceId: string;
  workspaceName: string;
  config: WorkspaceRequestConfig;
  documentId: string;
  documentName: string;
  kind: "http" | "graphql";
  environmentId: string | null;
  documents: readonly SourceDocument[];
  /** The variables in force with an environment as the model holds them, for their names and kinds. */
  variablesInScope: (environmentId: string | null) => readonly Variable[];
  /**
   * The same with the environment's secrets read first: what a source request is sent with. An
   * environment other than the active one may not have been unlocked yet.
   */
  variablesForEnvironment?: (environmentId: string | null) => Promise<readonly Variable[]>;
  persistentCache: DynamicCache;
  sessionCache: Map<string, unknown>;
  cookieJar?: WorkspaceCookieJar;
  services: {
    httpTransport: HttpTransport;
    responseContent?: Pick<ResponseContentService, "readRange" | "release" | "query">;
    requestBodies?: RequestBodies;
  };
  history?: { append(workspace: string, execution: HistoryExecution): Promise<string> };
  onCacheChange: (cache: DynamicCache) => void;
  onHistoryError: (message: string) => void;
  /**
   * Keeps a token a source request obtained: `id` is the workspace profile or schema connection
   * it inherits from, or the source document itself; `update` gives that record the token, read
   * with the values active in the workspace when it gets there.
   */
  onTokenObtained?: TokenHome;
}

/** The values of the enabled static variables, as the record's client is named with them. */
function staticValues(scope: readonly Variable[]): Record<string, string> {
  const values: Record<string, string> = {};
  for (const variable of scope) {
    if (variable.enabled && variable.kind === "static") values[variable.name.trim()] = variable.value ?? "";
  }
  return values;
}

/** Sends one source request with the values resolved for it. */
export function dependencyExecutor(input: DynamicSendingInput, signal: AbortSignal) {
  return (
    document: SourceDocument,
    values: Record<string, string>,
    environmentId: string | null,
    options: Pick<ExecuteOptions, "onDispatch">,
  ): Promise<ExchangeResult> => {
    const kind = kindOf(document);
    const context = documentAuthContext(
      document.request,
      kind,
      input.config,
      input.workspaceName,
      values,
      sensitiveNamesOf(input.variablesInScope(environmentId)),
      document.id,
    );
    const request = effectiveRequest(document.request, kind, input.config);
    // A source request is sent outside its editor: a token it lacks, or one that ran out, is
    // fetched for this send, then kept where the source's authentication lives as soon as it
    // arrives, even when the send was cancelled meanwhile. A provider that rotates refresh tokens
    // has made the old one worthless by then. The record has one token slot, read with the
    // values active where it is kept: a token this send obtained under another environment, or
    // before the user chose another one, goes there only while the record, read that way, still
    // names the client it was obtained for.
    const tokens = createOAuthTokenRunner(
      request,
      context,
      input.services.httpTransport,
      input.services.responseContent,
      signal,
      input.onTokenObtained,
    );
    return executeRequest(
      request,
      context,
      input.cookieJar,
      tokens,
      input.services.httpTransport,
      input.services.responseContent,
      { ...options, signal },
      input.services.requestBodies,
    );
  };
}

export function historyRecorder(input: DynamicSendingInput) {
  return async (entry: ExecutedDependency): Promise<string> => {
    if (!input.history) return "";
    const kind = kindOf(entry.document);
    const editor = cloneWithFiles(detachSchemaConnection(entry.document.request, input.config));
    return input.history.append(input.workspaceId, {
      documentId: entry.document.id,
      name: entry.document.name,
      kind,
      editor,
      response: entry.response,
      error: entry.error,
      outcome: entry.outcome,
      startedAt: entry.startedAt,
      durationMs: entry.durationMs,
      dynamicExecution: entry.dynamicExecution,
    });
  };
}

const usesDynamicVariables = (variables: readonly Variable[]) =>
  variables.some((variable) => variable.kind === "dynamic-request" && variable.enabled);

/**
 * The document view's resolution step. A workspace without dynamic variables in scope skips it,
 * so a send that never needed a dependency is not held to the resolver's namespace checks.
 */
export function dynamicResolver(input: () => DynamicSendingInput) {
  return async (
    request: Request,
    signal: AbortSignal,
    onSteps: (steps: DependencyStep[]) => void,
  ): Promise<DynamicResolution> => {
    const current = input();
    const scope = current.variablesInScope(current.environmentId);
    if (!usesDynamicVariables(scope)) return { values: {}, sensitiveNames: new Set() };
    const result = await resolveDynamicVariables({
      root: { id: current.documentId, name: current.documentName, kind: current.kind, request },
      environmentId: current.environmentId,
      documents: current.documents,
      variablesForEnvironment: current.variablesForEnvironment ?? current.variablesInScope,
      persistentCache: current.persistentCache,
      sessionCache: current.sessionCache,
      execute: dependencyExecutor(current, signal),
      responseContent: current.services.responseContent,
      signal,
      onSteps,
      onExecuted: historyRecorder(current),
      onHistoryError: () => current.onHistoryError(DEPENDENCY_HISTORY_FAILED),
      workspaceConfig: current.config,
    });
    if (!signal.aborted) current.onCacheChange(result.cache);
    return { values: result.values, sensitiveNames: result.sensitiveNames };
  };
}

/** Keeps a failed run's cache entries and tells the view the failure was a resolution's. */
export function resolutionFailureHandler(onCacheChange: () => (cache: DynamicCache) => void) {
  return (error: unknown): boolean => {
    if (!isDynamicVariableResolutionError(error)) return false;
    onCacheChange()(error.cache);
    return true;
  };
}

/** What the request code dialog needs to write the dependency script; none without dynamic variables. */
export function codeDynamicContext(input: DynamicSendingInput): Omit<DependencyScriptOptions, "cookieJar"> | undefined {
  if (!usesDynamicVariables(input.variablesInScope(input.environmentId))) return undefined;
  return {
    rootId: input.documentId,
    environmentId: input.environmentId,
    documents: input.documents,
    // As a send does: a source bound to an environment that is not active reads its secrets first.
    variablesForEnvironment: input.variablesForEnvironment ?? input.variablesInScope,
    workspaceConfig: input.config,
    contextForDocument: (document, environmentId) => {
      const scope = input.variablesInScope(environmentId);
      return documentAuthContext(
        document.request,
        kindOf(document),
        input.config,
        input.workspaceName,
        staticValues(scope),
        sensitiveNamesOf(scope),
        document.id,
      );
    },
  };
}

/**
 * Resolves one dynamic variable on its own, as the variables view's run does: its source request
 * is always sent again (never taken from a cache), nested dependencies follow the usual rules,
 * and the cache entries written are kept whether the run succeeds or not.
 */
export function singleVariableResolver(input: () => Omit<DynamicSendingInput, "documentId" | "documentName" | "kind">) {
  return async (variable: Variable, onSteps: (steps: DependencyStep[]) => void): Promise<DependencyStep[]> => {
    const current = input();
    const name = variable.name.trim();
    const controller = new AbortController();
    const sending: DynamicSendingInput = {
      ...current,
      documentId: `variable-${variable.id}`,
      documentName: name,
      kind: "http",
    };
    try {
      const result = await resolveDynamicVariables({
        root: { id: sending.documentId, name, kind: "http", request: { ...createRequest(), url: `{{${name}}}` } },
        environmentId: current.environmentId,
        documents: current.documents,
        variablesForEnvironment: current.variablesForEnvironment ?? current.variablesInScope,
        persistentCache: current.persistentCache,
        sessionCache: current.sessionCache,
        forceVariableIds: new Set([variable.id]),
        execute: dependencyExecutor(sending, controller.signal),
        responseContent: current.services.responseContent,
        signal: controller.signal,
        onSteps,
        onExecuted: historyRecorder(sending),
        onHistoryError: () => current.onHistoryError(DEPENDENCY_HISTORY_FAILED),
        workspaceConfig: current.config,
      });
      current.onCacheChange(result.cache);
      return result.steps;
    } catch (error) {
      if (isDynamicVariableResolutionError(error)) current.onCacheChange(error.cache);
      throw error;
    }
  };
}
