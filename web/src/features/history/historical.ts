// Pure workspace reducers for executions opened from the request history: showing one beside or
// in place of its live request, making it the working request, and going back to the live one.
import {
  cloneWithFiles,
  createGraphqlDocument,
  createHttpDocument,
  isDocumentDirty,
  isRequestDocument,
  openDocumentTab,
  type Request,
  type RequestDocument,
  type Workspace,
  type WorkspaceDocument,
} from "@/model/workspace";
import type { DynamicExecution } from "@/model/history";
import { withoutSecretRefs } from "@/model/workspace-records";

export interface HistoricalExecution {
  entryId: string;
  /** The live request document the execution was sent from. */
  documentId: string;
  startedAt: number;
  error: string;
  dynamicExecution?: DynamicExecution;
  /** The entry carried no editor snapshot, so there is nothing to edit. */
  readOnly: boolean;
  /** It took over the live document's tab. */
  inPlace: boolean;
}

export type HistoricalDocument = RequestDocument & { historical: HistoricalExecution };

export type HistoricalOpenMode = "replace" | "new";

/** The identifier of a historical document, with the live document's when opened in its place. */
export function historicalDocumentId(entryId: string, inPlaceOf?: string): string {
  return inPlaceOf === undefined ? `history:${entryId}` : `history:${entryId}:document:${inPlaceOf}`;
}

export function isHistoricalDocument(document: WorkspaceDocument): document is HistoricalDocument {
  return isRequestDocument(document) && document.historical !== undefined;
}

export function liveDocumentOf(workspace: Workspace, historical: HistoricalDocument): RequestDocument | undefined {
  return workspace.documents.find(
    (d): d is RequestDocument => isRequestDocument(d) && !d.historical && d.id === historical.historical.documentId,
  );
}

export function liveDocumentIsDirty(workspace: Workspace, historical: HistoricalDocument): boolean {
  const live = liveDocumentOf(workspace, historical);
  return live !== undefined && isDocumentDirty(live);
}

/**
 * The tab of `from` becomes the tab of `to`: `to` takes its position and any other tab of `to`
 * goes. Without a tab of `from` nothing moves. The preview tab is cleared either way.
 */
function takeOverTab(workspace: Workspace, from: string, to: string): Workspace {
  const open = workspace.ui.openDocumentIds;
  const index = open.indexOf(from);
  let next = open;
  if (index >= 0 && from !== to) {
    next = open.flatMap((id, at) => (at === index ? [to] : id === to ? [] : [id]));
  }
  return { ...workspace, ui: { ...workspace.ui, openDocumentIds: next, previewDocumentId: null } };
}

function withoutDocument(workspace: Workspace, id: string): Workspace {
  return { ...workspace, documents: workspace.documents.filter((d) => d.id !== id) };
}

function jsonText(value: unknown): string {
  return JSON.stringify(value) ?? "";
}

/** Makes the historical request the working request, in the live document or in a new one. */
export function openHistoricalExecution(
  workspace: Workspace,
  historical: HistoricalDocument,
  transform?: (request: Request) => Request,
  mode: HistoricalOpenMode = "replace",
  close = true,
  /** The id a new working document takes, so that an edit planned earlier lands on the same id. */
  newDocumentId?: string,
): { workspace: Workspace; documentId: string } {
  const live = liveDocumentOf(workspace, historical);
  const replace = mode === "replace" && live !== undefined;
  let request = cloneWithFiles(historical.request);
  const saved = historical.savedRequest;
  const authEdited = saved !== null && jsonText(historical.request.auth) !== jsonText(saved.auth);
  if (!authEdited) {
    request.auth = live
      ? cloneWithFiles(live.request.auth)
      : { ...request.auth, oauth2: { ...request.auth.oauth2, token: null } };
  }
  if (request.environmentId === saved?.environmentId) {
    if (live?.request.environmentId !== undefined) request.environmentId = live.request.environmentId;
    else delete request.environmentId;
  }
  if (!replace || authEdited) {
    // References would point at another document's secrets; the values are stored afresh on
    // save, and go only where the original's could.
    request.auth = withoutSecretRefs(request.auth);
  }
  if (transform) request = transform(request);

  let target: RequestDocument;
  let next: Workspace;
  if (replace && live) {
    target = { ...live, request, ui: { ...historical.ui }, updatedAt: new Date().toISOString() };
    next = { ...workspace, documents: workspace.documents.map((d) => (d.id === target.id ? target : d)) };
  } else {
    const fresh = historical.kind === "graphql" ? createGraphqlDocument() : createHttpDocument();
    target = { ...fresh, id: newDocumentId ?? fresh.id, name: historical.name, request, ui: { ...historical.ui } };
    next = { ...workspace, documents: [...workspace.documents, target] };
  }
  if (close) next = withoutDocument(takeOverTab(next, historical.id, target.id), historical.id);
  return { workspace: openDocumentTab(next, target.id), documentId: target.id };
}

/** Shows a historical document, taking over the tab of `replaced` when given. */
export function showHistoricalDocument(
  workspace: Workspace,
  document: HistoricalDocument,
  replaced?: string,
): Workspace {
  const named = replaced === undefined ? undefined : workspace.documents.find((d) => d.id === replaced);
  let next = workspace;
  if (named && named.id !== document.id && isHistoricalDocument(named)) next = withoutDocument(next, named.id);
  if (!next.documents.some((d) => d.id === document.id)) next = { ...next, documents: [...next.documents, document] };
  if (named) next = takeOverTab(next, named.id, document.id);
  return openDocumentTab(next, document.id);
}

export function returnToLiveDocument(workspace: Workspace, historical: HistoricalDocument): Workspace {
  const live = liveDocumentOf(workspace, historical);
  if (!live) return workspace;
  if (!historical.historical.inPlace) return openDocumentTab(workspace, live.id);
  const next = withoutDocument(takeOverTab(workspace, historical.id, live.id), historical.id);
  return openDocumentTab(next, live.id);
}
