// Resolving the dynamic-request variables of a request before it is sent: each one sends its
// source request (whose own dynamic variables are resolved first, depth first), pulls its value
// out of the response and remembers it in the run, the session or the workspace's cache by the
// variable's refresh policy. A cycle, a missing source or a failed extraction stops the whole run
// with a message, and the caller gets the cache and the tree of steps to keep and show.
import { CONTENT_OPERATION_RESULT_SCHEMA } from "@/model/response-contracts";
import {
  evaluateSimpleQuery,
  type WorkspaceRequestConfig,
  isContentBackedResponse,
  type ExchangeResult,
} from "@/engine";
import { dynamicCacheKey } from "@/model/request-defaults";
import type { ResponseContentService } from "@/services";
import type { Variable } from "@/model/workspace";
import { isObject } from "@/lib/guards";
import {
  requestForScan,
  sourceEnvironmentOf,
  usedVariableNames,
  type DependencyStep,
  type DynamicVariable,
  type SourceDocument,
} from "./plan";
import { errorMessage } from "@/lib/errors";
import { parseJson } from "@/lib/json";

export const CYCLE_PREFIX = "Dynamic variable dependency cycle:";
export const DEFAULT_CACHE_TTL_SECONDS = 300;

export const missingSourceMessage = (name: string) => `Dynamic variable “${name}” refers to a missing saved request.`;
export const notJsonMessage = (name: string, source: string) =>
  `Dynamic variable “${name}” expected a JSON response from ${source}.`;
export const tooLargeMessage = (name: string) =>
  `Dynamic variable “${name}” produced a value too large to use in a request.`;
export const noContentMessage = (name: string) => `Dynamic variable “${name}” cannot access native response content.`;
export const duplicateMessage = (name: string) =>
  `Variable "${name}" has multiple definitions in the effective namespace.`;
export const disabledMessage = (name: string) => `Variable "${name}" is disabled.`;

export interface DynamicCacheEntry {
  status: "success" | "error";
  value?: string;
  error?: string;
  resolvedAt: string;
  durationMs: number;
  environmentId: string | null;
  fingerprint: string;
}

/** The workspace keeps its cache as plain records; entries that do not read as one are never reused. */
export type DynamicCache = Record<string, Record<string, unknown>>;

/** What a history entry of a dependency execution says about its place in the run. */
export interface DynamicExecutionLink {
  groupId: string;
  rootDocumentId: string;
  parentDocumentId: string;
  variableId: string;
  variableName: string;
  environmentId: string | null;
  extraction: { language: string; expression: string; status: "success" | "error"; error?: string };
}

export interface ExecutedDependency {
  document: SourceDocument;
  response: ExchangeResult | null;
  error: string;
  outcome: "response" | "cancelled" | "error";
  startedAt: number;
  durationMs: number;
  dynamicExecution: DynamicExecutionLink;
}

export interface ResolveOptions {
  root: SourceDocument;
  environmentId: string | null;
  workspaceConfig?: WorkspaceRequestConfig;
  documents: readonly SourceDocument[];
  /** The variables in force with an environment; may read its secrets first. */
  variablesForEnvironment: (environmentId: string | null) => readonly Variable[] | Promise<readonly Variable[]>;
  persistentCache: DynamicCache;
  sessionCache: Map<string, unknown>;
  forceVariableIds?: ReadonlySet<string>;
  /** Sends one source request with the values its templates take; calls `onDispatch` as it leaves. */
  execute: (
    document: SourceDocument,
    values: Record<string, string>,
    environmentId: string | null,
    options: { onDispatch: () => void },
  ) => Promise<ExchangeResult>;
  responseContent?: Pick<ResponseContentService, "query" | "release">;
  signal?: AbortSignal;
  onSteps?: (steps: DependencyStep[]) => void;
  /** Records a dispatched dependency in the history; answers the entry's id. */
  onExecuted?: (entry: ExecutedDependency) => Promise<string>;
  onHistoryError?: () => void;
  /** Wall-clock milliseconds; the system clock when absent. */
  now?: () => number;
}

export interface DynamicResolutionResult {
  values: Record<string, string>;
  sensitiveNames: Set<string>;
  cache: DynamicCache;
  steps: DependencyStep[];
}

export class DynamicVariableResolutionError extends Error {
  override readonly name = "DynamicVariableResolutionError";
  constructor(
    message: string,
    readonly cache: DynamicCache,
    readonly steps: DependencyStep[],
  ) {
    super(message);
  }
}

export function isDynamicVariableResolutionError(error: unknown): error is DynamicVariableResolutionError {
  return error instanceof DynamicVariableResolutionError;
}

/** Any edit of a variable changes this text, so values cached for its earlier form are not reused. */
export const variableFingerprint = (variable: Variable): string => JSON.stringify(variable);

function reusable(entry: unknown, fingerprint: string): entry is DynamicCacheEntry & { value: string } {
  return (
    isObject(entry) &&
    entry.status === "success" &&
    entry.fingerprint === fingerprint &&
    typeof entry.value === "string"
  );
}

function youngEnough(entry: DynamicCacheEntry, ttlSeconds: number, now: number): boolean {
  const resolved = Date.parse(entry.resolvedAt);
  return Number.isFinite(resolved) && now - resolved < ttlSeconds * 1000;
}

/** The value as it goes into a template: text as it is, anything else as its JSON text. */
export function valueText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value === null || value === undefined) return "null";
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return JSON.stringify(value);
}

const messageOf = (error: unknown) => errorMessage(error, "Could not resolve dynamic variables.");

const statusOf = (response: ExchangeResult): number | undefined => {
  const record = response as { status?: unknown; response?: { status?: unknown } };
  const status = isContentBackedResponse(response) ? record.response?.status : record.status;
  return typeof status === "number" ? status : undefined;
};

function cancelled(): Error {
  return new DOMException("Request canceled.", "AbortError");
}

interface ChainEntry {
  document: SourceDocument;
  variableName: string;
  environmentId: string | null;
}

export async function resolveDynamicVariables(options: ResolveOptions): Promise<DynamicResolutionResult> {
  const now = options.now ?? Date.now;
  const cache: DynamicCache = { ...options.persistentCache };
  const runMap = new Map<string, DynamicCacheEntry & { value: string }>();
  const steps: DependencyStep[] = [];
  const groupId = crypto.randomUUID();
  let counter = 0;
  const report = () => options.onSteps?.(steps.map((step) => ({ ...step })));
  const update = (step: DependencyStep, patch: Partial<DependencyStep>) => void Object.assign(step, patch);

  const extract = async (
    variable: DynamicVariable,
    source: SourceDocument,
    response: ExchangeResult,
    expression: string,
  ): Promise<unknown> => {
    const name = variable.name.trim();
    if (!isContentBackedResponse(response)) {
      const parsed = parseJson((response as { text: string }).text);
      if (!parsed) throw new Error(notJsonMessage(name, source.name));
      return evaluateSimpleQuery(parsed.value, expression, variable.language);
    }
    const content = options.responseContent;
    if (!content) throw new Error(noContentMessage(name));
    const reference = (response as { content: { id: string } }).content;
    const result = CONTENT_OPERATION_RESULT_SCHEMA.parse(
      await content.query(reference, { language: variable.language, expression }, options.signal),
    );
    if (result.kind === "value") return result.value;
    if (result.kind === "window") {
      const parsed = parseJson(result.window.content);
      if (!parsed) throw new Error(notJsonMessage(name, source.name));
      return parsed.value;
    }
    await content.release(result.reference).catch(() => {});
    throw new Error(tooLargeMessage(name));
  };

  const resolveRequest = async (
    document: SourceDocument,
    environmentId: string | null,
    chain: readonly ChainEntry[],
    parentId: string | undefined,
  ): Promise<{ values: Record<string, string>; sensitiveNames: Set<string> }> => {
    const repeated = chain.findIndex(
      (entry) => entry.document.id === document.id && entry.environmentId === environmentId,
    );
    if (repeated >= 0) {
      const path = chain.slice(repeated).map((entry) => `${entry.document.name} — {{${entry.variableName}}}`);
      throw new Error(`${CYCLE_PREFIX} ${[...path, document.name].join(" → ")}`);
    }

    const scope = (await options.variablesForEnvironment(environmentId)).filter(
      (variable) => variable.name.trim() !== "",
    );
    const seen = new Set<string>();
    for (const variable of scope) {
      const name = variable.name.trim();
      if (seen.has(name)) throw new Error(duplicateMessage(name));
      seen.add(name);
    }
    const values: Record<string, string> = {};
    const sensitiveNames = new Set<string>();
    for (const variable of scope) {
      if (!variable.enabled) continue;
      const name = variable.name.trim();
      if (variable.kind === "static") values[name] = variable.value ?? "";
      if (variable.sensitive) sensitiveNames.add(name);
    }

    const used = usedVariableNames(requestForScan(document, options.workspaceConfig), scope);
    for (const variable of scope) {
      if (!variable.enabled && used.has(variable.name.trim())) throw new Error(disabledMessage(variable.name.trim()));
    }

    for (const candidate of scope) {
      if (candidate.kind !== "dynamic-request" || !candidate.enabled || !used.has(candidate.name.trim())) continue;
      const variable: DynamicVariable = candidate;
      const name = variable.name.trim();
      const sourceEnvironment = sourceEnvironmentOf(variable, environmentId ?? undefined) ?? null;
      const key = dynamicCacheKey(variable.id, sourceEnvironment);
      const fingerprint = variableFingerprint(variable);
      const source = options.documents.find((candidateDocument) => candidateDocument.id === variable.documentId);
      const expression =
        variable.expression.trim() === "" ? (variable.language === "jq" ? "." : "$") : variable.expression;
      const step: DependencyStep = {
        id: String(counter++),
        ...(parentId !== undefined ? { parentId } : {}),
        documentId: variable.documentId,
        name: source?.name ?? "Missing request",
        variableId: variable.id,
        variableName: name,
        ...(sourceEnvironment !== null ? { environmentId: sourceEnvironment } : {}),
        state: "pending",
        expression,
        language: variable.language,
      };
      steps.push(step);
      report();

      const forced = options.forceVariableIds?.has(variable.id) ?? false;
      let reused: (DynamicCacheEntry & { value: string }) | undefined;
      if (!forced) {
        const fromRun = runMap.get(key);
        const fromSession = variable.refresh === "session" ? options.sessionCache.get(key) : undefined;
        const fromStore = variable.refresh === "cache" ? options.persistentCache[key] : undefined;
        if (reusable(fromRun, fingerprint)) reused = fromRun;
        else if (reusable(fromSession, fingerprint)) reused = fromSession;
        else if (
          reusable(fromStore, fingerprint) &&
          youngEnough(fromStore, variable.cacheTtlSeconds ?? DEFAULT_CACHE_TTL_SECONDS, now())
        )
          reused = fromStore;
      }
      if (reused) {
        update(step, { state: "cached" });
        report();
        values[name] = reused.value;
        continue;
      }

      if (!source) {
        const message = missingSourceMessage(name);
        update(step, { state: "failed", error: message });
        report();
        throw new Error(message);
      }

      const started = now();
      let dispatched = false;
      let response: ExchangeResult | null = null;
      let extraction: DynamicExecutionLink["extraction"] | undefined;
      let failure: string | undefined;
      try {
        const inner = await resolveRequest(
          source,
          sourceEnvironment,
          [...chain, { document, variableName: name, environmentId }],
          step.id,
        );
        if (options.signal?.aborted) throw cancelled();
        update(step, { state: "running" });
        report();
        response = await options.execute(source, inner.values, sourceEnvironment, {
          onDispatch: () => {
            dispatched = true;
          },
        });
        const status = statusOf(response);
        if (status !== undefined) update(step, { status });
        let text: string;
        try {
          text = valueText(await extract(variable, source, response, expression));
          extraction = { language: variable.language, expression, status: "success" };
        } catch (error) {
          extraction = { language: variable.language, expression, status: "error", error: messageOf(error) };
          throw error;
        }
        const entry: DynamicCacheEntry & { value: string } = {
          status: "success",
          value: text,
          resolvedAt: new Date(now()).toISOString(),
          durationMs: Math.max(0, now() - started),
          environmentId: sourceEnvironment,
          fingerprint,
        };
        cache[key] = { ...entry };
        if (variable.refresh === "session") options.sessionCache.set(key, { ...entry });
        runMap.set(key, entry);
        values[name] = text;
        update(step, { state: "resolved" });
      } catch (error) {
        failure = messageOf(error);
        const cycleShown = steps.some((other) => other.state === "cycle");
        update(step, {
          error: failure,
          state: failure.startsWith(CYCLE_PREFIX) && !cycleShown ? "cycle" : dispatched ? "failed" : "blocked",
        });
        cache[key] = {
          status: "error",
          error: failure,
          resolvedAt: new Date(now()).toISOString(),
          durationMs: Math.max(0, now() - started),
          environmentId: sourceEnvironment,
          fingerprint,
        };
        throw error;
      } finally {
        const durationMs = Math.max(0, now() - started);
        update(step, { durationMs });
        if (dispatched) {
          const link: DynamicExecutionLink = {
            groupId,
            rootDocumentId: options.root.id,
            parentDocumentId: document.id,
            variableId: variable.id,
            variableName: name,
            environmentId: sourceEnvironment,
            extraction: extraction ?? {
              language: variable.language,
              expression,
              status: "error",
              error: failure ?? "",
            },
          };
          const entry: ExecutedDependency = {
            document: source,
            response,
            error: response ? "" : (failure ?? ""),
            outcome: response ? "response" : options.signal?.aborted ? "cancelled" : "error",
            startedAt: started,
            durationMs,
            dynamicExecution: link,
          };
          if (options.onExecuted) {
            try {
              const historyEntryId = await options.onExecuted(entry);
              if (historyEntryId !== "") update(step, { historyEntryId });
            } catch {
              options.onHistoryError?.();
            }
          }
        }
        if (response && isContentBackedResponse(response) && options.responseContent) {
          const reference = (response as { content: { id: string } }).content;
          await options.responseContent.release(reference).catch(() => {});
        }
        report();
      }
    }
    return { values, sensitiveNames };
  };

  try {
    const result = await resolveRequest(options.root, options.environmentId, [], undefined);
    return { ...result, cache, steps: steps.map((step) => ({ ...step })) };
  } catch (error) {
    throw new DynamicVariableResolutionError(
      messageOf(error),
      cache,
      steps.map((step) => ({ ...step })),
    );
  }
}
