// The in-memory workspace: plain values changed only through the pure functions of the modules
// re-exported here; the reducers over documents that also close tabs and undo schema bindings.
import { unbindRequestFromSchema } from "./schema-binding";
import { closeDocumentTab, findDocument, openDocumentTab, revertedDocument } from "./tabs";
import {
  cloneWithFiles,
  createExtensionDocument,
  createGraphqlDocument,
  createHttpDocument,
  createSchemaConnectionDocument,
  documentTitle,
  hasDocumentContent,
  isRequestDocument,
  withoutSecretRefs,
  type Request,
  type Workspace,
  type WorkspaceDocument,
} from "./workspace-records";

export {
  cloneWithFiles,
  createExtensionDocument,
  createGraphqlDocument,
  createHttpDocument,
  createRequest,
  CONNECTION_CREDENTIALS_NOTE,
  createSchemaConnectionDocument,
  createWorkspace,
  createWorkspaceUi,
  documentBadge,
  documentGroup,
  documentTitle,
  hasDocumentContent,
  isDocumentDirty,
  isExtensionDocument,
  isRequestDocument,
} from "./workspace-records";
export type {
  AuthProfile,
  Environment,
  ExtensionDocument,
  HeaderRow,
  ParamRow,
  Request,
  RequestDocument,
  SchemaDocument,
  SharedHeader,
  Variable,
  Workspace,
  WorkspaceDocument,
  WorkspaceUi,
} from "./workspace-records";
export type {
  LoadWarning,
  SetAsideRecord,
  UnavailableWorkspace,
  WorkspaceFolder,
  WorkspaceStore,
} from "./workspace-store";
export {
  closeDocumentTab,
  closeWorkspaceTab,
  ensureActiveTab,
  openDocumentTab,
  pinDocumentTab,
  previewDocumentTab,
  reorderDocumentTabs,
  selectSidebarActivity,
  toggleSidebarPanel,
} from "./tabs";
export { SPECIAL_TABS_CLOSED, specialTabOf, type SpecialTab } from "./special-tabs";
export {
  bindRequestToSchema,
  defaultSchemaConnection,
  unbindRequestFromSchema,
  upgradeSchemaConnections,
} from "./schema-binding";
export { mergeConfiguration, mergeRequest, mergeValues, type Merged } from "./request-merge";
export { effectiveVariables, effectiveVariableValues, variablesInScope } from "./variables";

export function copyDocument(workspace: Workspace, id: string): Workspace {
  const source = findDocument(workspace, id);
  if (!source) return workspace;
  const name = `${documentTitle(source)} copy`;
  const extras = {
    ...(source.description ? { description: source.description } : {}),
    ...(source.folderId ? { folderId: source.folderId } : {}),
  };
  let copy: WorkspaceDocument;
  if (source.kind === "extension") {
    copy = {
      ...createExtensionDocument(source.extensionType, name, source.configVersion, cloneWithFiles(source.config)),
      ...extras,
    };
  } else if (source.kind === "schema") {
    const fresh = createSchemaConnectionDocument();
    copy = {
      ...fresh,
      ...extras,
      name,
      saved: true,
      endpoint: source.endpoint,
      sdl: source.sdl,
      source: source.source,
      sourceLabel: source.sourceLabel,
      loadedAt: source.loadedAt,
      pinned: source.pinned,
      ui: { ...source.ui },
      introspectionHeaders: cloneWithFiles(source.introspectionHeaders),
      auth: withoutSecretRefs(source.auth),
      ...(source.schemaSource ? { schemaSource: cloneWithFiles(source.schemaSource) } : {}),
      ...(source.cacheIdentity ? { cacheIdentity: source.cacheIdentity } : {}),
    };
  } else {
    const fresh = source.kind === "graphql" ? createGraphqlDocument() : createHttpDocument();
    const request = cloneWithFiles(source.request);
    request.auth = withoutSecretRefs(request.auth);
    request.auth.oauth2 = { ...request.auth.oauth2, token: null };
    copy = { ...fresh, ...extras, name, request };
  }
  return openDocumentTab({ ...workspace, documents: [...workspace.documents, copy] }, copy.id);
}

export function removeDocument(workspace: Workspace, id: string): Workspace {
  const document = findDocument(workspace, id);
  if (!document) return workspace;
  let next = closeDocumentTab(workspace, id, true);
  let documents = next.documents.filter((d) => d.id !== id);
  if (document.kind === "schema") {
    documents = documents.map((d) => {
      if (!isRequestDocument(d) || d.historical || d.kind !== "graphql") return d;
      const unbind = (r: Request | null) =>
        r && r.graphql?.schemaId === id ? unbindRequestFromSchema(r, document) : r;
      return { ...d, request: unbind(d.request)!, savedRequest: unbind(d.savedRequest) };
    });
  }
  next = { ...next, documents };
  if (document.kind === "schema") {
    if (next.defaultGraphqlSchemaId === id) {
      const { defaultGraphqlSchemaId: _dropped, ...rest } = next;
      next = rest;
    }
    if (next.ui.lastGraphqlSchemaId === id) {
      const { lastGraphqlSchemaId: _dropped, ...ui } = next.ui;
      next = { ...next, ui };
    }
  }
  return next;
}

export function revertDocument(workspace: Workspace, id: string): Workspace {
  const document = findDocument(workspace, id);
  if (!document) return workspace;
  if (!document.saved) return removeDocument(workspace, id);
  return { ...workspace, documents: workspace.documents.map((d) => (d.id === id ? revertedDocument(d) : d)) };
}

/**
 * The user's answer to a document whose file changed on disk while it had unsaved edits: "keep"
 * keeps the edits, still unsaved, over the file's version; "take" takes the file's version and
 * drops them. Either way the document stops telling of the change.
 */
export function settleFileChange(workspace: Workspace, id: string, choice: "keep" | "take"): Workspace {
  const document = findDocument(workspace, id);
  if (!document?.changedOnDisk) return workspace;
  const { changedOnDisk: _settled, ...kept } = document;
  const settled = choice === "take" ? revertedDocument(document) : (kept as WorkspaceDocument);
  return { ...workspace, documents: workspace.documents.map((d) => (d.id === id ? settled : d)) };
}

export function discardDrafts(workspace: Workspace): Workspace {
  return workspace.documents
    .filter((d) => !d.saved && hasDocumentContent(d))
    .reduce((current, d) => revertDocument(current, d.id), workspace);
}
