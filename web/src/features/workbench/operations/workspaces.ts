// Environments, request configuration and whole workspaces: the model edits behind the header,
// the settings tab and imports. Reads of secrets happen before; these functions only apply.
import { applyWorkspaceAuthDefault, selectWorkspaceAuthProfile } from "@/engine";
import { scopeMatches } from "@/model/request-defaults";
import type { SecureValueCache } from "@/features/secure-store";
import { resolveSecretValue } from "@/features/workspaces";
import {
  createWorkspace,
  type Environment,
  type Request,
  type RequestDocument,
  type Workspace,
  type WorkspaceStore,
} from "@/model/workspace";

export const UNLOCK_FAILED = "Could not unlock environment secrets.";

/**
 * The environment with every sensitive value that has not been read yet read from the secure
 * store (a missing value reads as empty text), as the workspace reads a stored value; the same
 * object when nothing had to be read. A variable whose file names a secret it may not read was
 * counted as read when its workspace was, and is not read here.
 */
export async function loadSensitiveVariables(environment: Environment, secure: SecureValueCache): Promise<Environment> {
  const pending = environment.variables.flatMap((v) =>
    v.kind === "static" && v.sensitive && v.loaded === false && v.secretRef !== undefined
      ? [{ id: v.id, reference: v.secretRef }]
      : [],
  );
  if (pending.length === 0) return environment;
  const values = new Map(
    await Promise.all(
      pending.map(
        async ({ id, reference }) =>
          [id, await resolveSecretValue(secure, { kind: "secret", ref: reference })] as const,
      ),
    ),
  );
  return {
    ...environment,
    variables: environment.variables.map((v) => {
      const value = values.get(v.id);
      return value === undefined || v.kind !== "static" ? v : { ...v, value, loaded: true };
    }),
  };
}

/** Whether the environment holds a sensitive value that has not been read from the secure store. */
export function hasUnreadSecrets(environment: Environment): boolean {
  return environment.variables.some(
    (v) => v.kind === "static" && v.sensitive && v.loaded === false && v.secretRef !== undefined,
  );
}

/**
 * Fills the values an unlock read into the workspace's environment of that id as it is now: only
 * variables still unread under the same reference take them, so edits made while the secrets
 * were read (in this environment or any other) are kept rather than replaced by the copy the
 * read started from.
 */
export function withUnlockedEnvironment(workspace: Workspace, unlocked: Environment): Workspace {
  const current = workspace.environments.find((e) => e.id === unlocked.id);
  if (!current || current === unlocked) return workspace;
  const read = new Map(
    unlocked.variables.flatMap((v) =>
      v.kind === "static" && v.loaded === true && v.secretRef !== undefined ? [[v.id, v] as const] : [],
    ),
  );
  let changed = false;
  const variables = current.variables.map((v) => {
    if (v.kind !== "static" || v.loaded !== false || v.secretRef === undefined) return v;
    const found = read.get(v.id);
    if (found?.secretRef !== v.secretRef) return v;
    changed = true;
    return { ...v, value: found.value ?? "", loaded: true };
  });
  if (!changed) return workspace;
  return {
    ...workspace,
    environments: workspace.environments.map((e) => (e.id === current.id ? { ...current, variables } : e)),
  };
}

function withoutOAuthToken(request: Request): Request {
  if (request.auth.oauth2.token === null) return request;
  return { ...request, auth: { ...request.auth, oauth2: { ...request.auth.oauth2, token: null } } };
}

/**
 * Makes the environment (or none) the active one. Tokens that requests obtained belong to the
 * environment they were obtained in, so every request, past executions included, drops its own.
 */
export function selectEnvironment(
  workspace: Workspace,
  environmentId: string | null,
  unlocked?: Environment,
): Workspace {
  const withEnvironment = unlocked ? withUnlockedEnvironment(workspace, unlocked) : workspace;
  const documents = withEnvironment.documents.map((document) => {
    if (document.kind !== "http" && document.kind !== "graphql") return document;
    const request = withoutOAuthToken(document.request);
    return request === document.request ? document : { ...document, request };
  });
  return { ...withEnvironment, activeEnvironmentId: environmentId, documents };
}

type RequestConfig = Workspace["requestConfig"];

function offersProfile(config: RequestConfig, profileId: string, kind: RequestDocument["kind"]): boolean {
  return config.auth.some((profile) => profile.id === profileId && scopeMatches(profile.scope, kind));
}

function repairInheritance(request: Request, config: RequestConfig, kind: RequestDocument["kind"]): Request {
  const auth = request.auth;
  const profileId = auth.inherit.profileId;
  if (auth.type !== "inherit" || profileId === undefined || offersProfile(config, profileId, kind)) return request;
  const profile = selectWorkspaceAuthProfile(config, kind);
  if (!profile) return { ...request, auth: { ...auth, type: "none" } };
  return { ...request, auth: { ...auth, type: "inherit", inherit: { source: "workspace", profileId: profile.id } } };
}

/**
 * Sets the workspace's request configuration. Requests that inherited a profile the new
 * configuration no longer offers inherit its default profile instead, or no auth at all.
 */
export function changeRequestConfig(workspace: Workspace, config: RequestConfig): Workspace {
  const documents = workspace.documents.map((document) => {
    if ((document.kind !== "http" && document.kind !== "graphql") || document.historical) return document;
    const base = document.saved ? document.request : applyWorkspaceAuthDefault(document.request, document.kind, config);
    const request = repairInheritance(base, config, document.kind);
    const savedRequest = document.savedRequest && repairInheritance(document.savedRequest, config, document.kind);
    if (request === document.request && savedRequest === document.savedRequest) return document;
    return { ...document, request, savedRequest };
  });
  return { ...workspace, requestConfig: config, documents };
}

/** Appends a new workspace of that name and makes it the active one. */
export function addWorkspace(model: WorkspaceStore, name: string): WorkspaceStore {
  const workspace = createWorkspace(name);
  return { ...model, workspaces: [...model.workspaces, workspace], activeWorkspaceId: workspace.id };
}

export function switchWorkspace(model: WorkspaceStore, id: string): WorkspaceStore {
  if (model.activeWorkspaceId === id || !model.workspaces.some((w) => w.id === id)) return model;
  return { ...model, activeWorkspaceId: id };
}

/** An imported workspace replaces any workspace of its id and becomes the active one. */
export function applyImportedWorkspace(model: WorkspaceStore, workspace: Workspace): WorkspaceStore {
  return {
    ...model,
    workspaces: [...model.workspaces.filter((w) => w.id !== workspace.id), workspace],
    activeWorkspaceId: workspace.id,
  };
}

/**
 * Appends the imported environment, as the import saved it, to the workspace of the result's
 * id; the rest of that workspace stays as the user has it now.
 */
export function applyImportedEnvironment(
  model: WorkspaceStore,
  imported: Workspace,
  environmentId: string,
): WorkspaceStore {
  const environment = imported.environments.find((e) => e.id === environmentId);
  if (!environment) return model;
  return {
    ...model,
    workspaces: model.workspaces.map((w) =>
      w.id === imported.id
        ? { ...w, environments: [...w.environments.filter((e) => e.id !== environmentId), environment] }
        : w,
    ),
  };
}
