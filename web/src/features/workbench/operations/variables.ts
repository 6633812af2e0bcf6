// Variable lists and the {{name}} uses that follow them: renames, obsolete secrets, new
// variables and environments. Pure functions from one model or workspace to the next.
import {
  isRequestDocument,
  type Environment,
  type Variable,
  type Workspace,
  type WorkspaceStore,
} from "@/model/workspace";
import { secretReference } from "@/features/workspaces";
import { renameTemplateReferences } from "@/features/variables-editor";
import { pruneDynamicVariableCache } from "../document-actions";
import { createDynamicRequestVariable, ENVIRONMENT_NAME_TAKEN, type VariablesScope } from "@/model/variables";

type DynamicVariable = Extract<Variable, { kind: "dynamic-request" }>;

export { createDynamicRequestVariable, ENVIRONMENT_NAME_TAKEN, type VariablesScope };

export interface VariablesTabState {
  scope: VariablesScope;
  selectedId: string | null;
  draft: Variable | null;
}

export const INITIAL_VARIABLES_TAB: VariablesTabState = { scope: "effective", selectedId: null, draft: null };

export function environmentScope(id: string): VariablesScope {
  return `environment:${id}`;
}

/** Old name → new name for every variable that kept its id and changed its name. */
export function variableRenames(previous: readonly Variable[], next: readonly Variable[]): Map<string, string> {
  const renames = new Map<string, string>();
  const before = new Map(previous.map((v) => [v.id, v.name.trim()]));
  for (const variable of next) {
    const old = before.get(variable.id);
    const name = variable.name.trim();
    if (old !== undefined && old !== "" && name !== "" && old !== name) renames.set(old, name);
  }
  return renames;
}

const renameInText = renameTemplateReferences;

function isPlain(value: object): boolean {
  const prototype = Object.getPrototypeOf(value) as unknown;
  return prototype === Object.prototype || prototype === null;
}

/**
 * Rewrites the {{name}} uses in every string inside plain objects and arrays. Anything else
 * (files, dates) is kept as it is; a part that holds no renamed use keeps its identity.
 */
function renameDeep<T>(value: T, renames: ReadonlyMap<string, string>): T {
  if (typeof value === "string") return renameInText(value, renames) as T;
  if (Array.isArray(value)) {
    let changed = false;
    const next = value.map((item: unknown) => {
      const renamed = renameDeep(item, renames);
      if (renamed !== item) changed = true;
      return renamed;
    });
    return (changed ? next : value) as T;
  }
  if (value === null || typeof value !== "object" || !isPlain(value)) return value;
  let changed = false;
  const next: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value as Record<string, unknown>)) {
    const renamed = renameDeep(item, renames);
    if (renamed !== item) changed = true;
    next[key] = renamed;
  }
  return (changed ? next : value) as T;
}

/** The list with renamed uses in static values. */
export function renameVariablesInList(list: Variable[], renames: ReadonlyMap<string, string>): Variable[] {
  if (renames.size === 0) return list;
  let changed = false;
  const next = list.map((variable) => {
    if (variable.kind !== "static" || variable.value === undefined) return variable;
    const value = renameInText(variable.value, renames);
    if (value === variable.value) return variable;
    changed = true;
    return { ...variable, value };
  });
  return changed ? next : list;
}

/**
 * The workspace with renamed uses in its documents (working and saved requests, schema
 * connections, extension settings), its variables and environments and its shared headers
 * and auth profiles. Responses and history are records of what was sent and stay as they are.
 */
export function renameVariablesInWorkspace(workspace: Workspace, renames: ReadonlyMap<string, string>): Workspace {
  if (renames.size === 0) return workspace;
  const documents = workspace.documents.map((document) => {
    if (isRequestDocument(document)) {
      const request = renameDeep(document.request, renames);
      const savedRequest = renameDeep(document.savedRequest, renames);
      if (request === document.request && savedRequest === document.savedRequest) return document;
      return { ...document, request, savedRequest };
    }
    if (document.kind === "schema") {
      const endpoint = renameInText(document.endpoint, renames);
      const auth = renameDeep(document.auth, renames);
      const introspectionHeaders = renameDeep(document.introspectionHeaders, renames);
      const schemaSource = renameDeep(document.schemaSource, renames);
      if (
        endpoint === document.endpoint &&
        auth === document.auth &&
        introspectionHeaders === document.introspectionHeaders &&
        schemaSource === document.schemaSource
      ) {
        return document;
      }
      return { ...document, endpoint, auth, introspectionHeaders, ...(schemaSource ? { schemaSource } : {}) };
    }
    const config = renameDeep(document.config, renames);
    const savedConfig = renameDeep(document.savedConfig, renames);
    if (config === document.config && savedConfig === document.savedConfig) return document;
    return { ...document, config, savedConfig };
  });
  const environments = workspace.environments.map((environment) => {
    const variables = renameVariablesInList(environment.variables, renames);
    return variables === environment.variables ? environment : { ...environment, variables };
  });
  return {
    ...workspace,
    documents,
    variables: renameVariablesInList(workspace.variables, renames),
    environments,
    requestConfig: renameDeep(workspace.requestConfig, renames),
    // Cached values were computed under the old names.
    dynamicVariableCache: {},
  };
}

function sameContent(a: Variable, b: Variable): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/**
 * The secret references that the old list used and the new list no longer does: values of
 * sensitive static variables, and the cached values of sensitive dynamic variables that were
 * removed or changed in any way.
 */
export function obsoleteSecretReferences(
  workspace: Workspace,
  previous: readonly Variable[],
  next: readonly Variable[],
): string[] {
  const kept = new Set(
    next.flatMap((v) => (v.kind === "static" && v.sensitive && v.secretRef !== undefined ? [v.secretRef] : [])),
  );
  const references: string[] = [];
  for (const variable of previous) {
    if (variable.kind === "static" && variable.sensitive && variable.secretRef !== undefined) {
      if (!kept.has(variable.secretRef)) references.push(variable.secretRef);
      continue;
    }
    if (variable.kind !== "dynamic-request" || !variable.sensitive) continue;
    const same = next.find((v) => v.id === variable.id);
    if (same !== undefined && sameContent(same, variable)) continue;
    const prefix = `${variable.id}:`;
    for (const key of Object.keys(workspace.dynamicVariableCache)) {
      if (!key.startsWith(prefix)) continue;
      const environment = key.slice(prefix.length);
      references.push(secretReference(workspace.id, `dynamic-variables/${variable.id}`, `cache/${environment}`));
    }
  }
  return [...new Set(references)];
}

function mapWorkspace(model: WorkspaceStore, id: string, change: (workspace: Workspace) => Workspace): WorkspaceStore {
  if (!model.workspaces.some((w) => w.id === id)) return model;
  return { ...model, workspaces: model.workspaces.map((w) => (w.id === id ? change(w) : w)) };
}

export function activeWorkspaceOf(model: WorkspaceStore): Workspace | undefined {
  return model.workspaces.find((w) => w.id === model.activeWorkspaceId);
}

/** The active workspace's variables become the list; uses of renamed variables follow. */
export function changeWorkspaceVariables(model: WorkspaceStore, list: Variable[]): WorkspaceStore {
  return mapWorkspace(model, model.activeWorkspaceId, (workspace) => {
    const renamed = renameVariablesInWorkspace(
      { ...workspace, variables: list },
      variableRenames(workspace.variables, list),
    );
    return { ...renamed, dynamicVariableCache: pruneDynamicVariableCache(renamed, model.globalVariables) };
  });
}

/** The global variables become the list; every workspace follows renamed variables. */
export function changeGlobalVariables(model: WorkspaceStore, list: Variable[]): WorkspaceStore {
  const renames = variableRenames(model.globalVariables, list);
  const globalVariables = renameVariablesInList(list, renames);
  const workspaces = model.workspaces.map((workspace) => {
    const renamed = renameVariablesInWorkspace(workspace, renames);
    return { ...renamed, dynamicVariableCache: pruneDynamicVariableCache(renamed, globalVariables) };
  });
  return { ...model, globalVariables, workspaces };
}

/** Replaces the active workspace's environment of that id; uses of renamed variables follow. */
export function changeEnvironment(model: WorkspaceStore, environment: Environment): WorkspaceStore {
  return mapWorkspace(model, model.activeWorkspaceId, (workspace) => {
    const old = workspace.environments.find((e) => e.id === environment.id);
    if (!old) return workspace;
    const replaced = {
      ...workspace,
      environments: workspace.environments.map((e) => (e.id === environment.id ? environment : e)),
    };
    const renamed = renameVariablesInWorkspace(replaced, variableRenames(old.variables, environment.variables));
    return { ...renamed, dynamicVariableCache: pruneDynamicVariableCache(renamed, model.globalVariables) };
  });
}

function followCurrentEnvironment(list: Variable[], environmentId: string): Variable[] {
  let changed = false;
  const next = list.map((variable) => {
    if (variable.kind !== "dynamic-request") return variable;
    const bound = variable.environment;
    if (bound.type !== "specific" || bound.environmentId !== environmentId) return variable;
    changed = true;
    return { ...variable, environment: { type: "current" as const } } satisfies DynamicVariable;
  });
  return changed ? next : list;
}

/**
 * Removes an environment of the active workspace. Dynamic variables bound to it follow the
 * current environment instead, requests pinned to it lose the pin, and the whole dynamic
 * cache is emptied since its values may have been computed through it.
 */
export function deleteEnvironment(model: WorkspaceStore, id: string): WorkspaceStore {
  const workspace = activeWorkspaceOf(model);
  if (!workspace || !workspace.environments.some((e) => e.id === id)) return model;
  const globalVariables = followCurrentEnvironment(model.globalVariables, id);
  const environments = workspace.environments
    .filter((e) => e.id !== id)
    .map((environment) => {
      const variables = followCurrentEnvironment(environment.variables, id);
      return variables === environment.variables ? environment : { ...environment, variables };
    });
  const documents = workspace.documents.map((document) => {
    if ((document.kind !== "http" && document.kind !== "graphql") || document.request.environmentId !== id) {
      return document;
    }
    const { environmentId: _dropped, ...request } = document.request;
    return { ...document, request };
  });
  const next: Workspace = {
    ...workspace,
    variables: followCurrentEnvironment(workspace.variables, id),
    environments,
    documents,
    activeEnvironmentId: workspace.activeEnvironmentId === id ? null : workspace.activeEnvironmentId,
    dynamicVariableCache: {},
  };
  return {
    ...model,
    globalVariables,
    workspaces: model.workspaces.map((w) => (w.id === workspace.id ? next : w)),
  };
}

/** "New environment", else "New environment {n}" with the smallest free n from 2. */
export function nextEnvironmentName(workspace: Workspace): string {
  const taken = new Set(workspace.environments.map((e) => e.name.trim()));
  if (!taken.has("New environment")) return "New environment";
  for (let n = 2; ; n += 1) {
    const name = `New environment ${n}`;
    if (!taken.has(name)) return name;
  }
}

export function createEnvironment(name: string): Environment {
  return { id: crypto.randomUUID(), name, variables: [] };
}

/** Appends the environment to the workspace and makes it the active one. */
export function addEnvironment(workspace: Workspace, environment: Environment): Workspace {
  return {
    ...workspace,
    environments: [...workspace.environments, environment],
    activeEnvironmentId: environment.id,
  };
}

/** The new-environment dialog's refusal of a name, or null when it may be used. */
export function environmentNameProblem(workspace: Workspace, name: string): string | null {
  const trimmed = name.trim();
  return workspace.environments.some((e) => e.name.trim() === trimmed) ? ENVIRONMENT_NAME_TAKEN : null;
}

export type MissingVariableKind = "static" | "dynamic-request";

export interface MissingVariablePlan {
  /** The workspace, with a new active environment when the draft needed one. */
  workspace: Workspace;
  scope: VariablesScope;
  draft: Variable;
}

/** A new variable for a name that a variable-aware input does not know, and where it goes. */
export function planMissingVariable(
  workspace: Workspace,
  name: string,
  kind: MissingVariableKind,
  sensitive = false,
): MissingVariablePlan {
  if (kind === "dynamic-request") {
    return { workspace, scope: "workspace", draft: { ...createDynamicRequestVariable(name), sensitive } };
  }
  const draft: Variable = {
    id: crypto.randomUUID(),
    name,
    enabled: true,
    sensitive,
    kind: "static",
    value: "",
    ...(sensitive ? { loaded: true } : {}),
  };
  const active = workspace.environments.find((e) => e.id === workspace.activeEnvironmentId);
  if (active) return { workspace, scope: environmentScope(active.id), draft };
  const environment = createEnvironment(nextEnvironmentName(workspace));
  return { workspace: addEnvironment(workspace, environment), scope: environmentScope(environment.id), draft };
}

/** The variable name a response value offers: its name made an identifier, with "_var". */
export function responseVariableName(workspace: Workspace, selectionName: string): string {
  let base = selectionName.replace(/[^A-Za-z0-9_]+/g, "_");
  if (/^[0-9]/.test(base)) base = `_${base}`;
  if (base === "") base = "response_value";
  const taken = new Set(workspace.variables.map((v) => v.name.trim()));
  const first = `${base}_var`;
  if (!taken.has(first)) return first;
  for (let n = 2; ; n += 1) {
    const name = `${base}_var_${n}`;
    if (!taken.has(name)) return name;
  }
}

/** The scope that shows a variable: where it is defined, else the active environment's. */
export function scopeOfVariable(model: WorkspaceStore, workspace: Workspace, id: string): VariablesScope {
  if (model.globalVariables.some((v) => v.id === id)) return "global";
  if (workspace.variables.some((v) => v.id === id)) return "workspace";
  const holder = workspace.environments.find((e) => e.variables.some((v) => v.id === id));
  return environmentScope(holder?.id ?? workspace.activeEnvironmentId ?? "");
}
