// The state of a history list: the pages loaded so far for the current search, the retention
// setting, the change waiting for confirmation, and the actions that change the history.
import { useEffect, useRef, useState, type ChangeEvent, type FormEvent } from "react";
import { failureText, failureWithKind } from "@/lib/errors";
import type { HistoryPage, HistorySummary } from "@/model/history";
import { MAX_RETENTION_DAYS, MIN_RETENTION_DAYS } from "@/features/persistence";
import { useRequestHistory, type HistoryQueueView } from "./use-request-history";

export const HISTORY_PAGE_SIZE = 50;
export const HISTORY_SEARCH_DELAY_MS = 200;
const DEFAULT_RETENTION_DAYS = 30;
const RETENTION_INPUT_INVALID = `Enter a whole number of days between ${MIN_RETENTION_DAYS} and ${MAX_RETENTION_DAYS}.`;

export type Confirmation =
  null | { kind: "entry"; entry: HistorySummary } | { kind: "clear" } | { kind: "retention"; days: number };

interface HistoryPanelScope {
  workspaceId: string;
  documentId?: string;
  selectedId?: string;
  selectedStartedAt?: number;
}

export function useHistoryPanel({ workspaceId, documentId, selectedId, selectedStartedAt }: HistoryPanelScope) {
  const { history, revision } = useRequestHistory();
  const [items, setItems] = useState<HistorySummary[]>([]);
  const [cursor, setCursor] = useState<HistoryPage["cursor"]>(null);
  const [searchInput, setSearchInput] = useState("");
  const [search, setSearch] = useState("");
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [reload, setReload] = useState(0);
  const [retentionOpen, setRetentionOpen] = useState(false);
  const [retentionDays, setRetentionDays] = useState(DEFAULT_RETENTION_DAYS);
  const [retentionInput, setRetentionInput] = useState(String(DEFAULT_RETENTION_DAYS));
  const [confirmation, setConfirmation] = useState<Confirmation>(null);
  const [pages, setPages] = useState(1);
  const generation = useRef(0);
  const searchTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(searchTimer.current), []);

  useEffect(() => {
    if (!history) return;
    let current = true;
    history.settings(workspaceId).then(
      (settings) => {
        if (!current) return;
        setRetentionDays(settings.retentionDays);
        setRetentionInput(String(settings.retentionDays));
      },
      (failure: unknown) => {
        if (current) setError(failureWithKind(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [history, workspaceId]);

  useEffect(() => {
    const mine = ++generation.current;
    if (!history) {
      setLoading(false);
      return;
    }
    setLoading(true);
    setError("");
    // loadPages answers a failure as its outcome and never rejects.
    void loadPages(history, workspaceId, documentId, search, pages, () => mine === generation.current).then(
      (outcome) => {
        if (mine !== generation.current) return;
        if (outcome.ok) {
          setItems(outcome.items);
          setCursor(outcome.cursor);
        } else {
          setError(failureWithKind(outcome.error));
        }
        setLoading(false);
      },
    );
    return () => {
      // A load that an unmount or a newer load overtook applies nothing.
      if (generation.current === mine) generation.current += 1;
    };
  }, [history, workspaceId, documentId, search, revision, reload, pages]);

  const onSearchChange = (event: ChangeEvent<HTMLInputElement>) => {
    const value = event.target.value;
    setSearchInput(value);
    clearTimeout(searchTimer.current);
    searchTimer.current = setTimeout(() => {
      setPages(1);
      setSearch(value.trim());
    }, HISTORY_SEARCH_DELAY_MS);
  };

  const guard = async (action: () => Promise<void>) => {
    setBusy(true);
    setError("");
    try {
      await action();
      setConfirmation(null);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };

  const saveRetention = (days: number) =>
    guard(async () => {
      await history!.settings(workspaceId, days);
      setRetentionDays(days);
      setRetentionInput(String(days));
      setRetentionOpen(false);
    });

  const onRetentionSubmit = (event: FormEvent) => {
    event.preventDefault();
    const days = Number(retentionInput);
    if (
      retentionInput.trim() === "" ||
      !Number.isInteger(days) ||
      days < MIN_RETENTION_DAYS ||
      days > MAX_RETENTION_DAYS
    ) {
      setError(RETENTION_INPUT_INVALID);
      return;
    }
    if (days < retentionDays) setConfirmation({ kind: "retention", days });
    else void saveRetention(days);
  };

  // guard shows its own failure, so the actions below drop the promise it returns.
  const confirm = () => {
    if (!history || !confirmation) return;
    if (confirmation.kind === "entry") void guard(() => history.remove(workspaceId, { id: confirmation.entry.id }));
    else if (confirmation.kind === "clear")
      void guard(() => history.remove(workspaceId, documentId === undefined ? {} : { documentId }));
    else void saveRetention(confirmation.days);
  };

  const scope: "workspace" | "document" = documentId === undefined ? "workspace" : "document";
  const isSelected = (item: HistorySummary) =>
    selectedId !== undefined
      ? item.id === selectedId
      : selectedStartedAt !== undefined && item.startedAt === selectedStartedAt;

  return {
    history,
    items,
    cursor,
    searchInput,
    search,
    loading,
    busy,
    error,
    retentionOpen,
    retentionInput,
    confirmation,
    scope,
    setReload,
    setPages,
    setRetentionOpen,
    setRetentionInput,
    setConfirmation,
    onSearchChange,
    onRetentionSubmit,
    guard,
    confirm,
    isSelected,
  };
}

type LoadOutcome = { ok: true; items: HistorySummary[]; cursor: HistoryPage["cursor"] } | { ok: false; error: unknown };

/** Pages from the first one on, stopping at the last page or once a newer load has started. */
async function loadPages(
  history: HistoryQueueView,
  workspaceId: string,
  documentId: string | undefined,
  search: string,
  pages: number,
  stillCurrent: () => boolean,
): Promise<LoadOutcome> {
  const items: HistorySummary[] = [];
  let cursor: HistoryPage["cursor"] = null;
  try {
    for (let page = 0; page < pages; page += 1) {
      const answer = await history.list(workspaceId, { documentId, search, limit: HISTORY_PAGE_SIZE, cursor });
      items.push(...answer.items);
      cursor = answer.cursor;
      if (cursor === null || !stillCurrent()) break;
    }
    return { ok: true, items, cursor };
  } catch (error) {
    return { ok: false, error };
  }
}
