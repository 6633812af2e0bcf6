// What the variables editor decides without drawing anything: names and their checks, how a
// variable reads in a list, where it is used, and how a rename reaches the {{name}} templates.
import { createDynamicRequestVariable, type VariablesScope } from "@/model/variables";
import type { Environment, RequestDocument, Variable, Workspace } from "@/model/workspace";
import { secretReference } from "@/features/workspaces";

export { createDynamicRequestVariable, type VariablesScope };
export type DynamicVariable = Extract<Variable, { kind: "dynamic-request" }>;

export const MASK = "********";

export function environmentIdOf(scope: VariablesScope): string | null {
  return scope.startsWith("environment:") ? scope.slice("environment:".length) : null;
}

export function scopeTitle(scope: VariablesScope, workspace: Workspace): string {
  if (scope === "effective") return "Effective";
  if (scope === "workspace") return "Workspace";
  if (scope === "global") return "Global";
  const environment = workspace.environments.find((e) => e.id === environmentIdOf(scope));
  return environment?.name || "Environment";
}

export function createStaticVariable(name = "", value = ""): Variable {
  return { id: crypto.randomUUID(), name, enabled: true, sensitive: false, kind: "static", value };
}

export interface NamedDocument {
  id: string;
  name: string;
}

/** How a variable reads in a list: its value, its mask, or where its value comes from. */
export function variableDisplayText(variable: Variable, documents: readonly NamedDocument[]): string {
  if (variable.kind === "static") {
    if (variable.sensitive) return MASK;
    return variable.value === undefined || variable.value === "" ? "Empty value" : variable.value;
  }
  if (variable.kind === "external-secret") return `${variable.provider}: ${variable.key}`;
  const source = documents.find((d) => d.id === variable.documentId);
  return `${source?.name ?? "Missing request"} → ${variable.expression}`;
}

/** The request documents whose request holds the name in double braces, exactly as written. */
export function variableUsages<D extends Pick<RequestDocument, "request">>(name: string, documents: readonly D[]): D[] {
  const needle = `{{${name}}}`;
  return documents.filter((d) => JSON.stringify(d.request).includes(needle));
}

/** The search keeps variables whose "name display" text holds the query, ignoring case. */
export function matchesSearch(variable: Variable, display: string, query: string): boolean {
  const needle = query.trim().toLowerCase();
  return needle === "" || `${variable.name} ${display}`.toLowerCase().includes(needle);
}

// Names

export const NAME_REQUIRED = "Enter a variable name.";
export const NAME_BRACES = "Variable names cannot contain braces.";
export const nameTaken = (name: string) => `Variable “${name}” already exists.`;
export const nameTakenEffective = (name: string) => `Variable “${name}” already exists in an effective namespace.`;
export const nameTakenInWorkspace = (name: string) => `Variable “${name}” already exists in this workspace.`;
export const nameTakenForEnvironment = (name: string) =>
  `Variable “${name}” already exists in the effective namespace.`;
export const nameTakenInAWorkspace = (name: string) => `Variable “${name}” already exists in a workspace.`;
export const nameTakenInAffectedScope = (name: string, workspace: string) =>
  `Variable “${name}” already exists in an affected scope in “${workspace}”.`;

const hasName = (list: readonly Variable[], name: string, except?: string) =>
  list.some((v) => v.id !== except && v.name.trim() === name);

function workspaceLists(workspace: Workspace): Variable[][] {
  return [workspace.variables, ...workspace.environments.map((e) => e.variables)];
}

/**
 * The refusal of a renamed variable whose new name another variable already has in one of the
 * lists the rename rewrites; nothing for a new variable or an unchanged name.
 */
export function renameConflict(
  workspaces: readonly Workspace[],
  persisted: Variable | undefined,
  draft: Variable,
): string | null {
  const name = draft.name.trim();
  if (!persisted || persisted.name.trim() === name) return null;
  for (const workspace of workspaces) {
    if (workspaceLists(workspace).some((list) => hasName(list, name, draft.id))) {
      return nameTakenInAffectedScope(name, workspace.name);
    }
  }
  return null;
}

export interface NameContext {
  scope: VariablesScope;
  /** The variables of the scope being edited. */
  list: readonly Variable[];
  workspace: Workspace;
  workspaces: readonly Workspace[];
  globalVariables: readonly Variable[];
  /** The saved form of the variable, when it is not new. */
  persisted: Variable | undefined;
}

/** The first problem with a variable's name in its scope, or null when it may be saved. */
export function validateVariableName(draft: Variable, context: NameContext): string | null {
  const name = draft.name.trim();
  if (name === "") return NAME_REQUIRED;
  if (/[{}]/.test(name)) return NAME_BRACES;
  if (hasName(context.list, name, draft.id)) return nameTaken(name);
  const { scope, workspace, globalVariables } = context;
  if (scope === "workspace" && hasName(globalVariables, name, draft.id)) return nameTakenEffective(name);
  if (scope === "global" && workspaceLists(workspace).some((list) => hasName(list, name, draft.id))) {
    return nameTakenInWorkspace(name);
  }
  if (environmentIdOf(scope) !== null && hasName(globalVariables, name, draft.id)) return nameTakenForEnvironment(name);
  if (scope === "global") {
    const elsewhere = context.workspaces.some((w) => workspaceLists(w).some((list) => hasName(list, name, draft.id)));
    if (elsewhere) return nameTakenInAWorkspace(name);
  }
  return renameConflict(scope === "global" ? context.workspaces : [workspace], context.persisted, draft);
}

export function environmentNameTaken(workspace: Workspace, environment: Environment, name: string): boolean {
  const trimmed = name.trim();
  return workspace.environments.some((e) => e.id !== environment.id && e.name.trim() === trimmed);
}

// Saving

/** Where the editor keeps a sensitive value of the scope in the secure store. */
export function variableSecretReference(workspaceId: string, scope: VariablesScope, variableId: string): string {
  if (scope === "global") return secretReference("global", "variables", variableId);
  const environmentId = environmentIdOf(scope);
  if (environmentId !== null) return secretReference(workspaceId, `environments/${environmentId}`, variableId);
  return secretReference(workspaceId, "variables", variableId);
}

/**
 * Whether a static variable's value is a stored secret that has not been read: its value here is
 * an empty stand-in, which must never be written over the stored one or shown as the value.
 */
export function valueUnread(variable: Variable): boolean {
  return variable.kind === "static" && variable.loaded === false && variable.secretRef !== undefined;
}

/**
 * The draft as the scope's list stores it: name trimmed, secrets referenced, plain values bare.
 * A secret that was never read stays unread, so the store keeps the value it holds.
 */
export function savedVariable(draft: Variable, workspaceId: string, scope: VariablesScope): Variable {
  const name = draft.name.trim();
  if (draft.kind !== "static") return { ...draft, name };
  if (draft.sensitive) {
    return {
      ...draft,
      name,
      secretRef: draft.secretRef ?? variableSecretReference(workspaceId, scope, draft.id),
      loaded: !valueUnread(draft),
    };
  }
  return { id: draft.id, name, enabled: draft.enabled, sensitive: false, kind: "static", value: draft.value ?? "" };
}

export function replaceOrAppend(list: readonly Variable[], variable: Variable): Variable[] {
  return list.some((v) => v.id === variable.id)
    ? list.map((v) => (v.id === variable.id ? variable : v))
    : [...list, variable];
}

/** Whether a draft may be saved: a valid name and, for a dynamic variable, a source and an expression. */
export function canSaveDraft(draft: Variable, problem: string | null): boolean {
  if (draft.name.trim() === "" || problem !== null) return false;
  if (draft.kind === "dynamic-request") return draft.documentId !== "" && draft.expression.trim() !== "";
  // A plain value made from a secret that was never read would be the empty stand-in.
  return draft.sensitive || !valueUnread(draft);
}

export function isDirty(draft: Variable, saved: Variable | undefined): boolean {
  return saved === undefined || JSON.stringify(draft) !== JSON.stringify(saved);
}

/** Switching a draft's kind keeps who it is and starts its content afresh. */
export function switchKind(draft: Variable, kind: "static" | "dynamic-request"): Variable {
  const { id, name, enabled, sensitive } = draft;
  if (kind === "static") return { id, name, enabled, sensitive, kind: "static", value: "" };
  return { ...createDynamicRequestVariable(name), id, enabled, sensitive };
}
