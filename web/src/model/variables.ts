// Variable records the variables tab and the editor both make and scope.
import type { Variable } from "./workspace";

export const ENVIRONMENT_NAME_TAKEN = "An environment with this name already exists.";

type DynamicVariable = Extract<Variable, { kind: "dynamic-request" }>;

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
