// Variable records the variables tab and the editor both make and scope.
import type { Variable } from "./workspace";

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
