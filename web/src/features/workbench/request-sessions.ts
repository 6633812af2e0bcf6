// Request sessions: what the workbench keeps beside each request document about its latest
// execution (sending, the shown response or error, the focused half), and the history documents
// built from request-history entries.
import {
  historicalDocumentId,
  isHistoricalDocument,
  liveDocumentIsDirty,
  openHistoricalExecution,
  type HistoricalDocument,
} from "@/features/history";
import { type RestoredHistoryEntry } from "@/features/persistence";
import { historyIsoTime } from "@/features/history";
import {
  closeDocumentTab,
  createGraphqlDocument,
  createHttpDocument,
  isRequestDocument,
  type Request,
  type RequestDocument,
  type Workspace,
  type WorkspaceStore,
} from "@/model/workspace";
import { errorMessage } from "@/lib/errors";
import type { RequestSession } from "@/model/request-session";

export type { RequestSession };

export const EMPTY_REQUEST_SESSION: RequestSession = Object.freeze({
  response: undefined,
  error: "",
  sending: false,
  canvasFocus: "request",
});

export type RequestSessions = Readonly<Record<string, RequestSession>>;

export const HISTORY_PRUNE_INTERVAL_MS = 3_600_000;
export const HISTORY_ENTRY_GONE = "This history entry has expired or was deleted.";
export const HISTORY_OPEN_FAILED = "Could not open history.";
export const HISTORY_READ_ONLY = "This older execution does not contain an editable request snapshot.";
export const HISTORY_PRUNE_FAILED = "Could not clean up expired request history.";
export const HISTORY_REFRESH_FAILED = "Could not refresh open history entries.";

export function sessionKey(workspaceId: string, documentId: string): string {
  return `${workspaceId}:${documentId}`;
}

export function defaultSession(document: RequestDocument): RequestSession {
  if (document.lastResponse !== null && document.lastResponse !== undefined) {
    return { ...EMPTY_REQUEST_SESSION, response: document.lastResponse, canvasFocus: "response" };
  }
  const error = isHistoricalDocument(document) ? document.historical.error : "";
  if (error !== "") return { ...EMPTY_REQUEST_SESSION, error, canvasFocus: "response" };
  return EMPTY_REQUEST_SESSION;
}

export function currentSession(sessions: RequestSessions, workspaceId: string, document: RequestDocument) {
  return sessions[sessionKey(workspaceId, document.id)] ?? defaultSession(document);
}

/**
 * Merges the patch into the document's session; a live document also keeps the response it got
 * and the time it was sent.
 */
export function updateSession(
  sessions: RequestSessions,
  workspace: Workspace,
  document: RequestDocument,
  patch: Partial<RequestSession>,
): { sessions: RequestSessions; workspace: Workspace } {
  const key = sessionKey(workspace.id, document.id);
  const next = { ...sessions, [key]: { ...currentSession(sessions, workspace.id, document), ...patch } };
  const keepsResponse = "response" in patch;
  const sent = patch.sending === true;
  if (isHistoricalDocument(document) || (!keepsResponse && !sent)) return { sessions: next, workspace };
  const documents = workspace.documents.map((d) =>
    d.id === document.id && isRequestDocument(d)
      ? {
          ...d,
          ...(keepsResponse ? { lastResponse: patch.response ?? null } : {}),
          ...(sent ? { sentAt: new Date().toISOString() } : {}),
        }
      : d,
  );
  return { sessions: next, workspace: { ...workspace, documents } };
}

export function withoutSessions(sessions: RequestSessions, keys: readonly string[]): RequestSessions {
  if (!keys.some((key) => key in sessions)) return sessions;
  const next = { ...sessions };
  for (const key of keys) delete next[key];
  return next;
}

/** Drops sessions of history documents that no workspace holds any more. */
export function cleanupSessions(sessions: RequestSessions, model: Pick<WorkspaceStore, "workspaces">): RequestSessions {
  const live = new Set(
    model.workspaces.flatMap((w) =>
      w.documents.filter((d) => isRequestDocument(d) && isHistoricalDocument(d)).map((d) => sessionKey(w.id, d.id)),
    ),
  );
  return withoutSessions(
    sessions,
    Object.keys(sessions).filter((key) => key.includes(":history:") && !live.has(key)),
  );
}

function isRequest(value: unknown): value is Request {
  return typeof value === "object" && value !== null && "url" in value && "headers" in value;
}

/** The document that shows a history entry, in its own tab or in the tab of `inPlaceOf`. */
export function historicalDocumentFromEntry(
  entry: RestoredHistoryEntry,
  inPlaceOf?: RequestDocument,
  live?: RequestDocument,
): HistoricalDocument {
  const fresh = entry.kind === "graphql" ? createGraphqlDocument() : createHttpDocument();
  const editor = isRequest(entry.editor) ? entry.editor : undefined;
  const request: Request = editor ?? { ...fresh.request, url: entry.url };
  const inPlace = inPlaceOf !== undefined;
  const fallback = entry.name !== "" ? entry.name : entry.url;
  const name = inPlace ? live?.name || inPlaceOf.name || fallback : fallback;
  return {
    ...fresh,
    id: historicalDocumentId(entry.id, inPlace ? inPlaceOf.id : undefined),
    name,
    saved: true,
    request,
    savedRequest: request,
    lastResponse: entry.response,
    sentAt: historyIsoTime(entry.startedAt) ?? null,
    historical: {
      entryId: entry.id,
      documentId: entry.documentId,
      startedAt: entry.startedAt,
      error: entry.error,
      ...(entry.dynamicExecution ? { dynamicExecution: entry.dynamicExecution } : {}),
      readOnly: editor === undefined,
      inPlace,
    },
  };
}

/** Ids of the history entries that the workspace shows as documents. */
export function openHistoryEntryIds(workspace: Workspace): string[] {
  return workspace.documents.filter(isHistoricalDocument).map((d) => d.historical.entryId);
}

/** The part of the history store the workbench reads. */
export interface HistoryReader {
  read(workspaceId: string, entryId: string): Promise<RestoredHistoryEntry | null>;
}

export type HistoryOpenOutcome =
  { kind: "opened"; document: HistoricalDocument } | { kind: "stale" } | { kind: "error"; message: string };

/**
 * Reads an entry and builds its document. `isCurrent` tells whether the user is still where the
 * read started (the navigation counter is unchanged); a late answer is dropped without a message.
 */
export async function readHistoryEntry(
  history: HistoryReader,
  workspaceId: string,
  entryId: string,
  isCurrent: () => boolean,
  place: { inPlaceOf?: RequestDocument; live?: RequestDocument } = {},
): Promise<HistoryOpenOutcome> {
  try {
    const entry = await history.read(workspaceId, entryId);
    if (!isCurrent()) return { kind: "stale" };
    if (!entry) return { kind: "error", message: HISTORY_ENTRY_GONE };
    return { kind: "opened", document: historicalDocumentFromEntry(entry, place.inPlaceOf, place.live) };
  } catch (error) {
    if (!isCurrent()) return { kind: "stale" };
    return {
      kind: "error",
      message: errorMessage(error, HISTORY_OPEN_FAILED),
    };
  }
}

export type HistoricalUseOutcome =
  | { kind: "read-only" }
  | { kind: "ask" }
  | { kind: "used"; workspace: Workspace; documentId: string; sessions: RequestSessions };

/**
 * Makes a historical execution the working request. Without a mode, a live document with unsaved
 * changes makes the caller ask first; "draft" leaves the live document untouched.
 */
export function applyHistoricalExecution(
  workspace: Workspace,
  sessions: RequestSessions,
  document: HistoricalDocument,
  mode?: "replace" | "draft",
  replaceTab = true,
  newDocumentId?: string,
): HistoricalUseOutcome {
  if (document.historical.readOnly) return { kind: "read-only" };
  if (mode === undefined && liveDocumentIsDirty(workspace, document)) return { kind: "ask" };
  const result = openHistoricalExecution(
    workspace,
    document,
    undefined,
    mode === "draft" ? "new" : "replace",
    replaceTab,
    newDocumentId,
  );
  const session: RequestSession = {
    ...EMPTY_REQUEST_SESSION,
    response: document.lastResponse,
    error: document.historical.error,
    canvasFocus: "request",
  };
  return {
    kind: "used",
    workspace: result.workspace,
    documentId: result.documentId,
    sessions: { ...sessions, [sessionKey(workspace.id, result.documentId)]: session },
  };
}

export type HistoricalUsePlan =
  | { kind: "read-only" }
  | { kind: "ask" }
  | {
      kind: "used";
      documentId: string;
      /** The edit of the workspace as it is when the edit runs. */
      workspace: (current: Workspace) => Workspace;
      /** The edit of the session map as it is when the edit runs. */
      sessions: (current: RequestSessions) => RequestSessions;
    };

/**
 * A historical execution's use as edits of the latest state. Whether to ask first is decided on
 * the workspace the user saw; the edits then apply to the workspace and sessions as they are by
 * the time they run, so a response that landed or a send that started in between is kept. The
 * working document keeps the id chosen here, which the pending send and the session follow.
 */
export function planHistoricalUse(
  workspace: Workspace,
  document: HistoricalDocument,
  mode?: "replace" | "draft",
  replaceTab = true,
): HistoricalUsePlan {
  const planned = applyHistoricalExecution(workspace, {}, document, mode, replaceTab);
  if (planned.kind !== "used") return planned;
  const { documentId } = planned;
  return {
    kind: "used",
    documentId,
    workspace: (current) => {
      const applied = applyHistoricalExecution(current, {}, document, mode ?? "replace", replaceTab, documentId);
      return applied.kind === "used" ? applied.workspace : current;
    },
    sessions: (current) => ({ ...current, ...planned.sessions }),
  };
}

/** Closes the tabs of history documents whose entries expired, with their sessions. */
export function closeExpiredHistory(
  workspace: Workspace,
  sessions: RequestSessions,
  missing: readonly string[],
): { workspace: Workspace; sessions: RequestSessions } {
  if (missing.length === 0) return { workspace, sessions };
  const gone = new Set(missing);
  const next = workspace.documents
    .filter(isHistoricalDocument)
    .filter((d) => gone.has(d.historical.entryId))
    .reduce((current, d) => closeDocumentTab(current, d.id), workspace);
  const keys = missing.map((id) => `${workspace.id}:history:${id}`);
  const remaining = Object.keys(sessions).filter((key) =>
    keys.some((prefix) => key === prefix || key.startsWith(`${prefix}:`)),
  );
  return { workspace: next, sessions: withoutSessions(sessions, remaining) };
}
