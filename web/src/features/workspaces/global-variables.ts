// Global variables, kept as one local record of the reserved workspace "__global__".
import { z } from "zod";
import type { Variable } from "@/model/workspace";
import { VARIABLE_SCHEMA, type VariableConfig } from "@/model/schema";
import { variableConfigOf, variableOf, type SecretCache } from "./secrets";

export const GLOBAL_WORKSPACE_ID = "__global__";

export async function writeGlobalVariables(variables: Variable[], cache: SecretCache): Promise<VariableConfig[]> {
  const result = [];
  for (const variable of variables) {
    if (variable.name.trim() !== "") result.push(await variableConfigOf(variable, cache, "global", "variables"));
  }
  return result;
}

export async function readGlobalVariables(stored: unknown, cache: SecretCache): Promise<Variable[]> {
  // Nothing stored, as on every first start and for everyone without global variables, is read
  // without the variables' schema: building it is work the load would do before the first frame.
  if (stored === undefined || stored === null || (Array.isArray(stored) && stored.length === 0)) return [];
  const parsed = z.array(VARIABLE_SCHEMA).safeParse(stored);
  if (!parsed.success) throw new Error("Global variable names and identifiers must be unique.");
  const list = parsed.data;
  const names = list.map((v) => v.name.trim());
  if (new Set(names).size !== names.length || new Set(list.map((v) => v.id)).size !== list.length) {
    throw new Error("Global variable names and identifiers must be unique.");
  }
  if (list.some((v) => v.kind !== "static")) throw new Error("Global variables must be static.");
  return Promise.all(list.map((v) => variableOf(v, cache, true)));
}
