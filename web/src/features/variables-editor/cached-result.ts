// How the last resolution of a dynamic-request variable reads: its cache entry for an
// environment, its age and the way its error is told.
import { dynamicCacheKey } from "@/model/request-defaults";
import type { Workspace } from "@/model/workspace";

export interface CachedResult {
  value: string | undefined;
  error: string | undefined;
  /** When it was resolved, in milliseconds since the epoch. */
  at: number | undefined;
  durationMs: number | undefined;
  environmentId: string | undefined;
}

const CYCLE_PREFIX = "Dynamic variable dependency cycle:";
export const CYCLE_MESSAGE = "Circular dependency. See the chain below.";

function timeOf(value: unknown): number | undefined {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "string") {
    const parsed = Date.parse(value);
    return Number.isNaN(parsed) ? undefined : parsed;
  }
  return undefined;
}

/** The cache entry of the variable for its environment (the specific one, else the active one). */
export function cachedResult(
  workspace: Workspace,
  variableId: string,
  environmentId: string | null,
): CachedResult | undefined {
  const entry = workspace.dynamicVariableCache[dynamicCacheKey(variableId, environmentId)];
  if (!entry) return undefined;
  return {
    value: typeof entry.value === "string" ? entry.value : undefined,
    error: typeof entry.error === "string" ? entry.error : undefined,
    at: timeOf(entry.resolvedAt ?? entry.updatedAt ?? entry.storedAt ?? entry.cachedAt),
    durationMs: typeof entry.durationMs === "number" ? entry.durationMs : undefined,
    environmentId: environmentId ?? undefined,
  };
}

/** Whole seconds under a minute, minutes under an hour, else hours. */
export function ageText(at: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - at) / 1000));
  if (seconds < 60) return `${seconds}s ago`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  return `${Math.floor(minutes / 60)}h ago`;
}

/** An error as the panel tells it: a dependency cycle points at the chain shown below. */
export function resolutionErrorText(error: string): string {
  return error.startsWith(CYCLE_PREFIX) ? CYCLE_MESSAGE : error;
}
