// Variable records the variables tab and the editor both make and scope.
import type { Variable, Workspace } from "./workspace-records";

export const ENVIRONMENT_NAME_TAKEN = "An environment with this name already exists.";

type DynamicVariable = Extract<Variable, { kind: "dynamic-request" }>;

export const VARIABLE_KIND_LABELS: Readonly<Record<Variable["kind"], string>> = Object.freeze({
  static: "Static",
  "dynamic-request": "Dynamic Request",
  "external-secret": "External Secret",
});

/** The value a static, plain variable shows as it is; nothing for secrets and computed values. */
export function plainVariableValue(variable: Variable): string | undefined {
  if (variable.kind !== "static" || variable.sensitive || variable.secretRef !== undefined) return undefined;
  return variable.value ?? "";
}

/** What the variables tab shows: a scope, the selected variable and a new variable being edited. */
export type VariablesScope = "effective" | "global" | "workspace" | `environment:${string}`;

export function createDynamicRequestVariable(name = "", documentId = "", expression = "$"): DynamicVariable {
  return {
    id: crypto.randomUUID(),
    name,
    enabled: true,
    sensitive: false,
    kind: "dynamic-request",
    documentId,
    expression,
    language: "jsonpath",
    refresh: "every-time",
    environment: { type: "current" },
  };
}

export function variablesInScope(
  workspace: Workspace,
  globalVariables: Variable[],
  environmentId: string | null = workspace.activeEnvironmentId,
): Variable[] {
  const environment = workspace.environments.find((e) => e.id === environmentId);
  const result: Variable[] = globalVariables.filter((v) => v.name.trim() !== "");
  const merged = new Map<string, Variable>();
  const order: string[] = [];
  for (const variable of [...workspace.variables, ...(environment?.variables ?? [])]) {
    const name = variable.name.trim();
    const earlier = merged.get(name);
    if (earlier === undefined) order.push(name);
    if (earlier === undefined || variable.enabled || !earlier.enabled) merged.set(name, variable);
  }
  return [...result, ...order.map((name) => merged.get(name)!)];
}

export function effectiveVariables(
  workspace: Workspace,
  globalVariables: Variable[],
  environmentId: string | null = workspace.activeEnvironmentId,
): Map<string, Variable> {
  const result = new Map<string, Variable>();
  for (const variable of variablesInScope(workspace, globalVariables, environmentId)) {
    if (variable.enabled) result.set(variable.name.trim(), variable);
  }
  return result;
}

export function effectiveVariableValues(
  workspace: Workspace,
  globalVariables: Variable[],
  environmentId: string | null = workspace.activeEnvironmentId,
): Record<string, string> {
  const values: Record<string, string> = {};
  for (const [name, variable] of effectiveVariables(workspace, globalVariables, environmentId)) {
    if (variable.kind === "static") values[name] = variable.value ?? "";
  }
  return values;
}
