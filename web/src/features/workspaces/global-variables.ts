// Global variables, kept as one local record of the reserved workspace "__global__".
import { z } from "zod";
import type { Variable } from "@/model/workspace";
import { VARIABLE_SCHEMA, type VariableConfig } from "@/model/schema";
import { variableConfigOf, variableOf, type SecretCache } from "./secrets";

export const GLOBAL_WORKSPACE_ID = "__global__";
/** The table and id of the global variables' record. */
export const GLOBAL_VARIABLES_RECORD = { table: "workspace_local_state", id: "variables" } as const;

export const GLOBAL_VARIABLES_DAMAGED = "The stored global variables are not a list of variables.";
export const GLOBAL_VARIABLES_NOT_UNIQUE = "Global variable names and identifiers must be unique.";
export const GLOBAL_VARIABLES_NOT_STATIC = "Global variables must be static.";
export const GLOBAL_SECRET_ELSEWHERE = "Sensitive global variable references must belong to the global variables.";

/** Where every global secret lives: a stored reference anywhere else would read another scope's secret. */
const GLOBAL_SECRET_PREFIX = "yorl/global/";

/** The problem that keeps a list of file-form global variables from being stored or read, or null. */
function globalVariablesProblem(list: readonly VariableConfig[]): string | null {
  const names = list.map((v) => v.name.trim());
  if (new Set(names).size !== names.length || new Set(list.map((v) => v.id)).size !== list.length) {
    return GLOBAL_VARIABLES_NOT_UNIQUE;
  }
  if (list.some((v) => v.kind !== "static")) return GLOBAL_VARIABLES_NOT_STATIC;
  if (
    list.some((v) => v.kind === "static" && v.secretRef !== undefined && !v.secretRef.startsWith(GLOBAL_SECRET_PREFIX))
  )
    return GLOBAL_SECRET_ELSEWHERE;
  return null;
}

export async function writeGlobalVariables(variables: Variable[], cache: SecretCache): Promise<VariableConfig[]> {
  const result = [];
  for (const variable of variables) {
    if (variable.name.trim() !== "") result.push(await variableConfigOf(variable, cache, "global", "variables"));
  }
  // What the next start could not read is never stored: it would be set aside there.
  const problem = globalVariablesProblem(result);
  if (problem) throw new Error(problem);
  return result;
}

/**
 * The stored global variables in file form, without their secrets; throws the sentence that
 * says why the stored value cannot be read.
 */
export function parseGlobalVariables(stored: unknown): VariableConfig[] {
  // Nothing stored, as on every first start and for everyone without global variables, is read
  // without the variables' schema: building it is work the load would do before the first frame.
  if (stored === undefined || stored === null || (Array.isArray(stored) && stored.length === 0)) return [];
  const parsed = z.array(VARIABLE_SCHEMA).safeParse(stored);
  if (!parsed.success) throw new Error(GLOBAL_VARIABLES_DAMAGED);
  const problem = globalVariablesProblem(parsed.data);
  if (problem) throw new Error(problem);
  return parsed.data;
}

/** The global variables of a parsed list, every sensitive value loaded. */
export function loadGlobalVariables(list: readonly VariableConfig[], cache: SecretCache): Promise<Variable[]> {
  return Promise.all(list.map((v) => variableOf(v, cache, true)));
}
