// Which schema connection a GraphQL request is bound to, and how a binding is made, undone and
// carried over from connections stored in the older form.
import { createDefaultAuth, normalizeAuth } from "./auth-defaults";
import {
  cloneWithFiles,
  isRequestDocument,
  withoutSecretRefs,
  type Request,
  type SchemaDocument,
  type Workspace,
} from "./workspace-records";

export function defaultSchemaConnection(workspace: Workspace): SchemaDocument | undefined {
  const schemas = workspace.documents.filter((d): d is SchemaDocument => d.kind === "schema");
  return (
    schemas.find((s) => s.id === workspace.defaultGraphqlSchemaId) ??
    schemas.find((s) => s.id === workspace.ui.lastGraphqlSchemaId)
  );
}

export function bindRequestToSchema(request: Request, schema: SchemaDocument, inheritAuth = false): Request {
  if (!request.graphql) return request;
  return {
    ...request,
    url: schema.endpoint,
    graphql: { ...request.graphql, schemaId: schema.id },
    ...(inheritAuth
      ? { auth: { ...request.auth, type: "inherit", inherit: { ...request.auth.inherit, source: "schema" } } }
      : {}),
  };
}

export function unbindRequestFromSchema(request: Request, schema?: SchemaDocument): Request {
  if (!request.graphql) return request;
  const { schemaId: _dropped, ...graphql } = request.graphql;
  const inherited = request.auth.type === "inherit" && request.auth.inherit.source === "schema";
  return {
    ...request,
    ...(schema ? { url: schema.endpoint } : {}),
    graphql,
    ...(inherited ? { auth: schema ? withoutSecretRefs(schema.auth) : createDefaultAuth() } : {}),
  };
}

export function upgradeSchemaConnections(workspace: Workspace): Workspace {
  const requests = new Map(workspace.documents.filter(isRequestDocument).map((d) => [d.id, d]));
  const oldSchemas = new Map<string, SchemaDocument>();
  let documents = workspace.documents.map((d) => {
    if (d.kind !== "schema" || d.connectionVersion === 1) return d;
    oldSchemas.set(d.id, d);
    const source = requests.get(d.sourceRequestId);
    return {
      ...d,
      connectionVersion: 1,
      sourceRequestId: "",
      endpoint: source?.request.url || d.endpoint || (d.source === "introspection" ? d.sourceLabel : "") || "",
      auth: withoutSecretRefs(normalizeAuth(source?.request.auth ?? d.auth)),
      introspectionHeaders: cloneWithFiles(source?.request.headers ?? d.introspectionHeaders ?? []),
    } satisfies SchemaDocument;
  });
  const schemaIds = new Set(documents.filter((d) => d.kind === "schema").map((d) => d.id));
  const point = (requestId: string, request: Request | null): Request | null => {
    if (!request?.graphql) return request;
    const old = [...oldSchemas.values()].find((s) => s.sourceRequestId === requestId);
    const schemaId = request.graphql.schemaId ?? old?.id;
    if (schemaId === undefined) return request;
    const former = oldSchemas.get(schemaId);
    if (!schemaIds.has(schemaId) || (former && request.url !== "" && former.endpoint !== request.url)) {
      return unbindRequestFromSchema(request);
    }
    if (request.graphql.schemaId === schemaId) return request;
    return { ...request, graphql: { ...request.graphql, schemaId } };
  };
  // A request already bound as it should be stays the same object, and one whose saved form is
  // its editor (as a load reads it) keeps one object for both.
  documents = documents.map((d) => {
    if (d.kind !== "graphql") return d;
    const request = point(d.id, d.request)!;
    const savedRequest = d.savedRequest === d.request ? request : point(d.id, d.savedRequest);
    return request === d.request && savedRequest === d.savedRequest ? d : { ...d, request, savedRequest };
  });
  let next: Workspace = { ...workspace, documents };
  if (next.defaultGraphqlSchemaId !== undefined && !schemaIds.has(next.defaultGraphqlSchemaId)) {
    const { defaultGraphqlSchemaId: _dropped, ...rest } = next;
    next = rest;
  }
  if (next.ui.lastGraphqlSchemaId !== undefined && !schemaIds.has(next.ui.lastGraphqlSchemaId)) {
    const { lastGraphqlSchemaId: _dropped, ...ui } = next.ui;
    next = { ...next, ui };
  }
  return next;
}
