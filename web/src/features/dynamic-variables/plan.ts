// Which variables a request uses, and the static plan of its dynamic-request dependencies that
// the variables view shows, found without sending anything.
import {
  resolveAuthInheritance,
  type AuthSource,
  applicableAuthProfiles,
  selectWorkspaceAuthProfile,
  effectiveRequest,
  withSchemaAuth,
  type WorkspaceRequestConfig,
  RESERVED_TRACE_TEMPLATES,
  type TraceHeaderTemplate,
} from "@/engine";
import { scanTemplateVariables } from "@/model/templates";
import type { AuthProfile, Request, Variable } from "@/model/workspace";

export type DynamicVariable = Extract<Variable, { kind: "dynamic-request" }>;

export interface SourceDocument {
  id: string;
  name: string;
  /** Taken from the request (a GraphQL member makes it "graphql") when absent. */
  kind?: "http" | "graphql";
  request: Request & { traceHeaderTemplates?: readonly TraceHeaderTemplate[] };
}

export const kindOf = (document: SourceDocument): "http" | "graphql" =>
  document.kind ?? (document.request.graphql ? "graphql" : "http");

const profileSource = (profile: AuthProfile): AuthSource => ({
  id: profile.id,
  name: profile.name,
  auth: profile.value,
});

/**
 * The request a document sends, as far as its templates go: with a workspace configuration its
 * effective request, and inherited authentication followed so that the credentials it ends up
 * with count; when inheritance cannot be followed the request keeps its own record.
 */
export function requestForScan(document: SourceDocument, config?: WorkspaceRequestConfig): SourceDocument["request"] {
  if (!config) return document.request;
  const kind = kindOf(document);
  const request = effectiveRequest(document.request, kind, config);
  const chosen = selectWorkspaceAuthProfile(config, kind);
  const resolved = resolveAuthInheritance(
    request.auth,
    withSchemaAuth(document.request, config, {
      ...(chosen ? { workspace: profileSource(chosen) } : {}),
      workspaceProfiles: applicableAuthProfiles(config, kind).map(profileSource),
    }),
  );
  return resolved.error === undefined ? { ...request, auth: resolved.auth } : request;
}

export type StepState = "pending" | "running" | "resolved" | "cached" | "failed" | "blocked" | "cycle";

export const STEP_LABELS: Readonly<Record<StepState, string>> = {
  pending: "Dependency",
  running: "Running",
  resolved: "Resolved",
  cached: "Cached",
  failed: "Failed",
  blocked: "Not sent",
  cycle: "Cycle",
};

export interface DependencyStep {
  id: string;
  parentId?: string;
  documentId: string;
  name: string;
  variableId: string;
  variableName: string;
  environmentId?: string;
  state: StepState;
  expression: string;
  language: "jsonpath" | "jq";
  status?: number;
  error?: string;
  durationMs?: number;
  historyEntryId?: string;
}

const withoutReservedTraceTemplates = (text: string) =>
  RESERVED_TRACE_TEMPLATES.reduce((rest, name) => rest.replaceAll(`{{${name}}}`, ""), text);

/** Every text of the request that may hold templates, one per line. */
export function requestTemplateText(request: SourceDocument["request"]): string {
  const texts: string[] = [request.url];
  for (const row of [...request.params, ...request.pathParams]) if (row.enabled) texts.push(row.key, row.value);
  for (const row of request.traceHeaderTemplates ?? [])
    texts.push(withoutReservedTraceTemplates(row.name), withoutReservedTraceTemplates(row.value));
  for (const row of request.headers) if (row.enabled) texts.push(row.name, row.value);
  if (request.graphql) texts.push(request.graphql.query, request.graphql.variables, request.graphql.operationName);
  const body = request.body;
  if (body.type === "json" || body.type === "xml" || body.type === "text") texts.push(body[body.type]);
  else if (body.type === "form-data") {
    for (const row of body.formData)
      if (row.enabled) texts.push(row.key, row.fieldType === "file" ? "" : row.value, row.contentType ?? "");
  } else if (body.type === "url-encoded") {
    for (const row of body.urlEncoded) if (row.enabled) texts.push(row.key, row.value);
  }
  const auth = request.auth;
  if (auth.type === "bearer") texts.push(auth.bearer.prefix, auth.bearer.token);
  else if (auth.type === "basic") texts.push(auth.basic.username, auth.basic.password);
  else if (auth.type === "api-key") texts.push(auth.apiKey.name, auth.apiKey.value);
  else if (auth.type === "oauth2")
    texts.push(
      auth.oauth2.authorizationUrl,
      auth.oauth2.tokenUrl,
      auth.oauth2.clientId,
      auth.oauth2.clientSecret,
      auth.oauth2.scopes,
      auth.oauth2.redirectUri,
    );
  return texts.join("\n");
}

/** The names the request uses, directly or through the values of enabled static variables. */
export function usedVariableNames(request: SourceDocument["request"], variables: readonly Variable[]): Set<string> {
  const used = new Set(scanTemplateVariables(requestTemplateText(request)).map((match) => match.name));
  let grew = true;
  while (grew) {
    grew = false;
    for (const variable of variables) {
      if (variable.kind !== "static" || !variable.enabled || !used.has(variable.name.trim())) continue;
      for (const match of scanTemplateVariables(variable.value ?? "")) {
        if (!used.has(match.name)) {
          used.add(match.name);
          grew = true;
        }
      }
    }
  }
  return used;
}

export const sourceEnvironmentOf = (variable: DynamicVariable, current: string | undefined) =>
  variable.environment.type === "specific" ? variable.environment.environmentId : current;

export interface DependencyPlan {
  edges: string[];
  steps: DependencyStep[];
  cycle?: string;
}

/** The dependency tree below one dynamic variable; the walk stops at the first cycle. */
export function planDynamicDependencies(
  variable: DynamicVariable,
  variables: readonly Variable[],
  documents: readonly SourceDocument[],
  environmentId: string | undefined,
  variablesFor?: (environmentId: string | undefined) => readonly Variable[],
  workspaceConfig?: WorkspaceRequestConfig,
): DependencyPlan {
  const plan: DependencyPlan = { edges: [], steps: [] };
  let counter = 0;
  type PathEntry = { documentId: string; environmentId: string | undefined; text: string[] };

  const walk = (current: DynamicVariable, environment: string | undefined, path: PathEntry[], parentId?: string) => {
    if (plan.cycle !== undefined) return;
    const name = current.name.trim();
    const source = documents.find((document) => document.id === current.documentId);
    const sourceEnvironment = sourceEnvironmentOf(current, environment);
    const step: DependencyStep = {
      id: String(counter++),
      ...(parentId !== undefined ? { parentId } : {}),
      documentId: current.documentId,
      name: source?.name ?? "Missing request",
      variableId: current.id,
      variableName: name,
      ...(sourceEnvironment !== undefined ? { environmentId: sourceEnvironment } : {}),
      state: "pending",
      expression: current.expression,
      language: current.language,
    };
    plan.steps.push(step);
    if (!source) {
      step.state = "failed";
      step.error = "Source request no longer exists.";
      plan.edges.push(`{{${name}}} → Missing request`);
      return;
    }
    const edge = `{{${name}}} → ${source.name}`;
    if (!plan.edges.includes(edge)) plan.edges.push(edge);
    const repeated = path.findIndex(
      (entry) => entry.documentId === source.id && entry.environmentId === sourceEnvironment,
    );
    if (repeated >= 0) {
      step.state = "cycle";
      step.error = "This request is already in the dependency path.";
      plan.cycle = [...path.slice(repeated).flatMap((entry) => entry.text), source.name].join(" → ");
      return;
    }
    const scope = variablesFor?.(sourceEnvironment) ?? variables;
    const used = usedVariableNames(requestForScan(source, workspaceConfig), scope);
    const entry: PathEntry = { documentId: source.id, environmentId: sourceEnvironment, text: [source.name] };
    for (const candidate of scope) {
      if (candidate.kind !== "dynamic-request" || !candidate.enabled || !used.has(candidate.name.trim())) continue;
      walk(
        candidate,
        sourceEnvironment,
        [...path, { ...entry, text: [source.name, `{{${candidate.name.trim()}}}`] }],
        step.id,
      );
      if (plan.cycle !== undefined) return;
    }
  };
  walk(variable, environmentId, []);
  return plan;
}
