// The request sessions of the frame (what each request document shows of its latest execution),
// the use of a historical execution as a working copy, and opening history entries as documents.
// Every edit applies to the sessions and the workspace as they are when it runs.
import { useEffect, useRef, useState } from "react";
import { isHistoricalDocument, showHistoricalDocument, type HistoricalDocument } from "@/features/history";
import { type RequestHistoryQueue } from "@/features/persistence";
import {
  cleanupSessions,
  currentSession,
  HISTORY_READ_ONLY,
  planHistoricalUse,
  readHistoryEntry,
  sessionKey,
  updateSession,
  withoutSessions,
  type RequestSession,
  type RequestSessions,
} from "@/features/workbench";
import { isRequestDocument, type RequestDocument, type Workspace } from "@/model/workspace";
import type { RequestViewActions } from "@/features/composer";
import type { FrameContext } from "./frame-context";

/** The history queue of the persistence manager; a host without a history has none. */
export type HistoryService = RequestHistoryQueue | null;

export interface PendingChoice {
  workspaceId: string;
  document: HistoricalDocument;
  send?: { operationName?: string };
}

interface PendingSend {
  workspaceId: string;
  documentId: string;
  operationName?: string;
}

export function activeRequestOf(workspace: Workspace | undefined): RequestDocument | undefined {
  const document = workspace?.documents.find((d) => d.id === workspace.ui.activeDocumentId);
  return document && isRequestDocument(document) ? document : undefined;
}

export function useRequestSessions(frame: FrameContext, history: HistoryService) {
  const { workspace, updateWorkspace, leave, reportError } = frame;
  const [sessions, setSessions] = useState<RequestSessions>({});
  const [pendingChoice, setPendingChoice] = useState<PendingChoice | null>(null);
  const [pendingSend, setPendingSend] = useState<PendingSend | null>(null);
  const actionsRef = useRef<RequestViewActions | null>(null);
  const navigation = useRef(0);
  const activeId = workspace?.id ?? "";
  const activeDocumentId = workspace?.ui.activeDocumentId;
  const activeRequest = activeRequestOf(workspace);

  // Only a change of the workspaces list can remove the history documents sessions belong to.
  const workspaces = frame.store?.workspaces;
  useEffect(() => {
    if (workspaces) setSessions((current) => cleanupSessions(current, { workspaces }));
  }, [workspaces]);

  // Every switch of workspace, document or special tab makes a history read under way stale.
  const ui = workspace?.ui;
  useEffect(() => {
    navigation.current += 1;
  }, [activeId, activeDocumentId, ui?.cookiesTabActive, ui?.settingsTabActive, ui?.variablesTabActive]);

  // A replay runs in the view of its document once that is mounted.
  useEffect(() => {
    if (!pendingSend || pendingSend.workspaceId !== activeId || pendingSend.documentId !== activeDocumentId) return;
    setPendingSend(null);
    actionsRef.current?.send(pendingSend.operationName);
  }, [pendingSend, activeId, activeDocumentId]);

  const removeSession = (ids: readonly string[]) =>
    setSessions((current) =>
      withoutSessions(
        current,
        ids.map((id) => sessionKey(activeId, id)),
      ),
    );

  const forgetWorkspace = (id: string) =>
    setSessions((current) =>
      withoutSessions(
        current,
        Object.keys(current).filter((key) => key.startsWith(`${id}:`)),
      ),
    );

  const applyHistorical = (
    document: HistoricalDocument,
    send?: { operationName?: string },
    mode?: "replace" | "draft",
    replaceTab = true,
  ) => {
    if (!workspace) return;
    const plan = planHistoricalUse(workspace, document, mode, replaceTab);
    if (plan.kind === "read-only") {
      reportError(HISTORY_READ_ONLY);
      return;
    }
    if (plan.kind === "ask") {
      setPendingChoice({ workspaceId: workspace.id, document, ...(send ? { send } : {}) });
      return;
    }
    updateWorkspace(workspace.id, plan.workspace);
    setSessions(plan.sessions);
    if (send) setPendingSend({ workspaceId: workspace.id, documentId: plan.documentId, ...send });
    setPendingChoice(null);
  };

  const onSessionChange = (patch: Partial<RequestSession>) => {
    if (!workspace || !activeRequest) return;
    const document = activeRequest;
    setSessions((current) => updateSession(current, workspace, document, patch).sessions);
    if ("response" in patch || patch.sending === true) {
      updateWorkspace(workspace.id, (w) => updateSession({}, w, document, patch).workspace);
    }
  };

  const sessionOf = (document: RequestDocument) => currentSession(sessions, activeId, document);

  /** Opens a history entry in its own tab, or in place of the active request. */
  const openHistoryEntry = (entryId: string, inPlace = false) => {
    if (!workspace || !history) return;
    const workspaceId = workspace.id;
    navigation.current += 1;
    const noted = navigation.current;
    const inPlaceOf = inPlace ? activeRequest : undefined;
    const live =
      inPlaceOf && isHistoricalDocument(inPlaceOf)
        ? workspace.documents.find(
            (d): d is RequestDocument => isRequestDocument(d) && d.id === inPlaceOf.historical.documentId,
          )
        : undefined;
    void readHistoryEntry(history, workspaceId, entryId, () => navigation.current === noted, {
      ...(inPlaceOf ? { inPlaceOf } : {}),
      ...(live ? { live } : {}),
    }).then((outcome) => {
      if (outcome.kind === "stale") return;
      if (outcome.kind === "error") {
        reportError(outcome.message);
        return;
      }
      leave();
      updateWorkspace(workspaceId, (w) => showHistoricalDocument(w, outcome.document, inPlaceOf?.id));
    });
  };

  return {
    sessions,
    setSessions,
    sessionOf,
    onSessionChange,
    removeSession,
    forgetWorkspace,
    pendingChoice,
    cancelChoice: () => setPendingChoice(null),
    applyHistorical,
    openHistoryEntry,
    actionsRef,
  };
}

export type RequestSessionsApi = ReturnType<typeof useRequestSessions>;
