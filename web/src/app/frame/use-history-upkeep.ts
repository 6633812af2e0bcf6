// History upkeep while a workspace is active: expired entries are pruned at once and hourly, and
// open history documents whose entries are gone are closed with their sessions.
import { useEffect, useState, type Dispatch, type SetStateAction } from "react";
import {
  closeExpiredHistory,
  HISTORY_PRUNE_FAILED,
  HISTORY_PRUNE_INTERVAL_MS,
  HISTORY_REFRESH_FAILED,
  openHistoryEntryIds,
  type RequestSessions,
} from "@/features/workbench";
import type { FrameContext } from "./frame-context";
import type { HistoryService } from "./use-request-sessions";

export function useHistoryUpkeep(
  frame: FrameContext,
  history: HistoryService,
  setSessions: Dispatch<SetStateAction<RequestSessions>>,
) {
  const { workspace, latest, updateWorkspace, reportError } = frame;
  const activeId = workspace?.id ?? "";

  useEffect(() => {
    if (!history || activeId === "") return;
    const prune = () => history.prune(activeId).catch(() => reportError(HISTORY_PRUNE_FAILED));
    void prune();
    const timer = setInterval(() => void prune(), HISTORY_PRUNE_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [history, activeId, reportError]);

  // The check runs again for a new revision, workspace or set of open entries. Only open history
  // documents care for a new revision: without one, a change of the history (the prune at start
  // among them) renders nothing here, and documents opened later are checked as they open.
  const historyIds = workspace ? openHistoryEntryIds(workspace).join("\n") : "";
  const watching = historyIds !== "";
  const [revision, setRevision] = useState(() => history?.getSnapshot() ?? 0);
  useEffect(() => {
    if (!history || !watching) return;
    return history.subscribe(() => setRevision(history.getSnapshot()));
  }, [history, watching]);
  useEffect(() => {
    if (!history || activeId === "" || historyIds === "") return;
    let cancelled = false;
    const ids = historyIds.split("\n");
    history.existing(activeId, ids).then(
      (existing) => {
        if (cancelled) return;
        const missing = ids.filter((id) => !existing.includes(id));
        if (missing.length === 0) return;
        updateWorkspace(activeId, (w) => closeExpiredHistory(w, {}, missing).workspace);
        const current = latest.current?.workspaces.find((w) => w.id === activeId);
        if (current) setSessions((sessions) => closeExpiredHistory(current, sessions, missing).sessions);
      },
      () => {
        if (!cancelled) reportError(HISTORY_REFRESH_FAILED);
      },
    );
    return () => {
      cancelled = true;
    };
  }, [history, activeId, revision, historyIds, latest, updateWorkspace, setSessions, reportError]);
}
