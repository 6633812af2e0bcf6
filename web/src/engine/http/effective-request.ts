// The request as every screen shows it and as it is sent: the workspace's shared headers merged
// in read-only, its default authentication applied, a GraphQL request's schema endpoint and the
// trace header templates attached; and the header and parameter views built on top of it.
import {
  authBinding,
  resolveAuthInheritance,
  type AuthBinding,
  type AuthContext,
  type AuthSource,
} from "../auth/auth-binding";
import type { AuthRecord } from "@/model/auth-defaults";
import {
  applicableAuthProfiles,
  applyWorkspaceAuthDefault,
  selectWorkspaceAuthProfile,
  type RequestKind,
} from "../auth/profiles";
import {
  cloneWithFiles,
  type AuthProfile,
  type HeaderRow,
  type ParamRow,
  type Request,
  type SharedHeader,
} from "@/model/workspace";
import { bodyContentType } from "./body";
import { scopeMatches } from "@/model/request-defaults";
import {
  generatedTraceHeaders,
  resolveRequestTracing,
  type TraceHeaderTemplate,
  type TraceIntegration,
} from "./tracing";
import { parseQueryRows, rebuildUrlQuery } from "@/model/url-params";

export interface SchemaConnection {
  id: string;
  name: string;
  endpoint: string;
  auth: AuthRecord;
}

/** What the workspace contributes to each of its requests. */
export interface WorkspaceRequestConfig {
  headers: readonly SharedHeader[];
  auth: readonly AuthProfile[];
  schemaConnections?: readonly SchemaConnection[];
  /** When present, even empty, tracing follows the integrations rather than the request alone. */
  integrations?: readonly TraceIntegration[];
  tracePropagation?: string;
}

export interface HeaderViewRow extends HeaderRow {
  readOnlyReason?: string;
  workspaceHeaderId?: string;
}

export interface ParamViewRow extends ParamRow {
  readOnlyReason?: string;
  secret?: boolean;
}

export interface EffectiveRequest extends Request {
  headers: HeaderViewRow[];
  traceHeaderTemplates?: TraceHeaderTemplate[];
}

const SHARED_HEADER_REASON = "Shared by the workspace. Configure it in Workspace settings.";

const lowerName = (name: string) => name.trim().toLowerCase();

function schemaConnectionOf(request: Request, config: WorkspaceRequestConfig): SchemaConnection | undefined {
  const schemaId = request.graphql?.schemaId;
  return schemaId === undefined
    ? undefined
    : config.schemaConnections?.find((connection) => connection.id === schemaId);
}

function sharedHeaderRows(request: Request, kind: RequestKind, config: WorkspaceRequestConfig): HeaderViewRow[] {
  // A request's own row of the same name shadows the shared one, even while it is switched off.
  const own = new Set(request.headers.map((header) => lowerName(header.name)));
  return config.headers
    .filter(
      (header) =>
        header.enabled &&
        header.name.trim() !== "" &&
        scopeMatches(header.scope, kind) &&
        !own.has(lowerName(header.name)),
    )
    .map((header) => ({
      id: `workspace-${header.id}`,
      workspaceHeaderId: header.id,
      name: header.name,
      value: header.value,
      enabled: request.workspace.headersEnabled && request.workspace.headerOverrides[header.id] !== false,
      readOnly: true,
      readOnlyReason: SHARED_HEADER_REASON,
    }));
}

export function effectiveRequest(
  request: Request,
  kind: RequestKind,
  config: WorkspaceRequestConfig,
): EffectiveRequest {
  let result: EffectiveRequest = { ...request };
  const connection = kind === "graphql" ? schemaConnectionOf(request, config) : undefined;
  if (connection) {
    result.url = connection.endpoint;
    result.params = parseQueryRows(connection.endpoint, request.params);
    result.pathParams = [];
  }
  result.headers = [...sharedHeaderRows(request, kind, config), ...request.headers];

  const inheritsWorkspace = request.auth.type === "inherit" && request.auth.inherit.source === "workspace";
  if (inheritsWorkspace && (!request.workspace.authEnabled || applicableAuthProfiles(config, kind).length === 0)) {
    result.auth = { ...request.auth, type: "none" };
  } else if (kind === "http") {
    result = applyWorkspaceAuthDefault(result, kind, config);
  }

  delete result.traceHeaderTemplates;
  if (config.integrations) {
    const tracing = resolveRequestTracing(request, config.integrations, config.tracePropagation);
    result.tracePropagation = tracing.propagation;
    if (tracing.enabled) {
      result.traceHeaderTemplates = (tracing.integration?.tracing?.requestHeaders ?? [])
        .filter((row) => row.enabled !== false && row.name.trim() !== "")
        .map(({ name, value }) => ({ name, value }));
    }
  } else {
    const propagation = request.tracePropagation ?? config.tracePropagation;
    if (propagation !== undefined) result.tracePropagation = propagation;
  }
  return result;
}

// Header and parameter views

type TracedRequest = Request & { traceHeaderTemplates?: readonly TraceHeaderTemplate[] };

export function requestHeaderRows(
  request: TracedRequest,
  authContext: AuthContext,
  withTraceRows = true,
): HeaderViewRow[] {
  return headerRowsWithAuth(request, authBinding(request.auth, request.url, authContext).binding, withTraceRows);
}

/** The header view under an auth binding already worked out, as a send works it out once. */
export function headerRowsWithAuth(
  request: TracedRequest,
  binding: AuthBinding | undefined,
  withTraceRows = true,
): HeaderViewRow[] {
  const first: HeaderViewRow[] = [];
  let rows: HeaderViewRow[] = request.headers;
  const contentType = request.graphql ? "application/json" : bodyContentType(request.body);
  // Plain text is only a guess at what the text is: a type the user wrote (an octet stream, a
  // vendor type) says more and is sent as written.
  const ownTextType =
    !request.graphql &&
    request.body.type === "text" &&
    rows.some((row) => row.enabled && lowerName(row.name) === "content-type" && row.value.trim() !== "");
  if (contentType !== undefined && !ownTextType) {
    first.push({
      id: "body-content-type",
      name: "Content-Type",
      value: contentType,
      enabled: true,
      readOnly: true,
      readOnlyReason: "Set automatically by the selected body type",
    });
    rows = rows.filter((row) => lowerName(row.name) !== "content-type");
  }
  if (binding?.target === "header") {
    first.push({
      id: "auth-header",
      name: binding.name,
      value: binding.value,
      enabled: true,
      readOnly: true,
      secret: true,
      readOnlyReason: "Managed by Auth. Edit the credentials in the Auth tab.",
    });
    rows = rows.filter((row) => lowerName(row.name) !== binding.name.toLowerCase());
  } else if (binding?.target === "cookie") {
    const pieces = rows
      .filter((row) => row.enabled && lowerName(row.name) === "cookie")
      .flatMap((row) => row.value.split(";"))
      .map((piece) => piece.trim())
      .filter((piece) => piece !== "" && piece.split("=", 1)[0]!.trim() !== binding.name);
    first.push({
      id: "auth-header",
      name: "Cookie",
      value: [...pieces, `${binding.name}=${binding.value}`].join("; "),
      enabled: true,
      readOnly: true,
      secret: true,
      readOnlyReason: "API key cookie managed by Auth. Session cookies are added from the cookie jar on send.",
    });
    rows = rows.filter((row) => lowerName(row.name) !== "cookie");
  }
  const view = [...first, ...rows];
  return withTraceRows ? [...view, ...generatedTraceHeaders(request)] : view;
}

/**
 * The request with its own headers replaced from an edit of the header view. Pass the request
 * the view was built from (its effective form), so that shared headers are protected too.
 */
export function applyHeaderEdits<R extends Request>(
  request: R,
  editedRows: readonly HeaderViewRow[],
  authContext: AuthContext,
): R {
  const protectedNames = new Set(
    requestHeaderRows(request, authContext)
      .filter((row) => row.readOnly)
      .map((row) => row.name.toLowerCase()),
  );
  const own = (request.headers as HeaderViewRow[]).filter((row) => !row.workspaceHeaderId && !row.readOnly);
  // Own rows that something else now sets stay, hidden, and come back when the cause goes.
  const hidden = own.filter((row) => protectedNames.has(row.name.toLowerCase()));
  const edited = editedRows.filter((row) => !row.readOnly && !protectedNames.has(row.name.toLowerCase()));
  return { ...request, headers: [...hidden, ...edited] };
}

export function requestParamRows(request: Request, authContext: AuthContext): ParamViewRow[] {
  return paramRowsWithAuth(request, authBinding(request.auth, request.url, authContext).binding);
}

/** The parameter view under an auth binding already worked out. */
export function paramRowsWithAuth(request: Request, binding: AuthBinding | undefined): ParamViewRow[] {
  if (binding?.target !== "query") return request.params;
  return [
    {
      id: "auth-query",
      key: binding.name,
      value: binding.value,
      enabled: true,
      readOnly: true,
      secret: true,
      readOnlyReason: "Managed by Auth. Added to the URL when the request is sent.",
    },
    ...request.params.filter((row) => row.key !== binding.name),
  ];
}

export function applyParamEdits<R extends Request>(
  request: R,
  editedRows: readonly ParamViewRow[],
  authContext: AuthContext,
): R {
  const readOnlyKeys = new Set(
    requestParamRows(request, authContext)
      .filter((row) => row.readOnly)
      .map((row) => row.key),
  );
  const params = [
    ...request.params.filter((row) => readOnlyKeys.has(row.key)),
    ...editedRows.filter((row) => !row.readOnly && !readOnlyKeys.has(row.key)),
  ];
  return { ...request, params, url: rebuildUrlQuery(request.url, params) };
}

/** The counts on the editor's section tabs: what the views would send. */
export function requestBadgeCounts(
  request: EffectiveRequest,
  authContext: AuthContext,
): { params: number; headers: number } {
  const counted = (row: { enabled: boolean }, name: string) => row.enabled && name.trim() !== "";
  const { binding } = authBinding(request.auth, request.url, authContext);
  return {
    params:
      paramRowsWithAuth(request, binding).filter((row) => counted(row, row.key)).length +
      request.pathParams.filter((row) => counted(row, row.key)).length,
    headers: headerRowsWithAuth(request, binding).filter((row) => counted(row, row.name)).length,
  };
}

// Schema connections

export function withSchemaAuth(
  request: Request,
  config: WorkspaceRequestConfig,
  authContext: AuthContext,
): AuthContext {
  const connection = schemaConnectionOf(request, config);
  if (!connection) return authContext;
  return { ...authContext, schema: { id: connection.id, name: connection.name, auth: connection.auth } };
}

const profileSource = (profile: AuthProfile): AuthSource => ({
  id: profile.id,
  name: profile.name,
  auth: profile.value,
});

/**
 * A GraphQL request that no longer needs its schema connection: the connection's endpoint and
 * the authentication it inherits are written into it. History keeps this form.
 */
export function detachSchemaConnection(
  request: Request,
  config: WorkspaceRequestConfig,
  authContext: AuthContext = {},
): Request {
  if (request.graphql?.schemaId === undefined) return request;
  const effective = effectiveRequest(request, "graphql", config);
  const selected = selectWorkspaceAuthProfile(config, "graphql");
  const context: AuthContext = {
    ...withSchemaAuth(request, config, {}),
    ...(selected ? { workspace: profileSource(selected) } : {}),
    workspaceProfiles: applicableAuthProfiles(config, "graphql").map(profileSource),
    ...authContext,
  };
  const { schemaId: _schemaId, ...graphql } = effective.graphql!;
  return { ...effective, auth: cloneWithFiles(resolveAuthInheritance(effective.auth, context).auth), graphql };
}
