// The list of sent requests of a workspace or one document: search, day groups, paging, pinning,
// deletion and the workspace's retention setting.
import { Check, Clock, Pin, PinOff, RotateCcw, Search, Trash2, Zap } from "lucide-react";
import { useEffect, useRef, useState, type ChangeEvent, type FormEvent } from "react";
import { formatBytes, methodColor } from "@/features/requests";
import { mergeClassNames } from "@/lib/class-names";
import { Button, Input } from "@/ui";
import {
  dynamicExecutionTitle,
  extractionFailed,
  groupHistoryByDay,
  historyClockTime,
  historyDateTime,
  historyStatusClass,
  historyStatusLabel,
} from "./format";
import type { HistoryPage, HistorySummary } from "./history-port";
import { MAX_RETENTION_DAYS, MIN_RETENTION_DAYS } from "./queue";
import { useRequestHistory, type HistoryQueueView } from "./use-request-history";
import { errorMessage, failureWithKind } from "@/lib/errors";

export interface RequestHistoryPanelProps {
  workspaceId: string;
  documentId?: string;
  selectedId?: string;
  selectedStartedAt?: number;
  onOpen: (id: string) => void;
  compact?: boolean;
}

export const HISTORY_PAGE_SIZE = 50;
export const HISTORY_SEARCH_DELAY_MS = 200;
const DEFAULT_RETENTION_DAYS = 30;
const RETENTION_INPUT_INVALID = `Enter a whole number of days between ${MIN_RETENTION_DAYS} and ${MAX_RETENTION_DAYS}.`;
const SEARCH_TITLE =
  "Search request name, URL, HTTP method, status code or outcome (error/cancelled). Request and response bodies are not searched.";

type Confirmation =
  null | { kind: "entry"; entry: HistorySummary } | { kind: "clear" } | { kind: "retention"; days: number };

/** A failure as the panel shows a failed load: an error's kind and message, a refused command's sentence. */
const failureText = failureWithKind;

export function RequestHistoryPanel(props: RequestHistoryPanelProps) {
  // A fresh panel per workspace and document: nothing of one list leaks into the next.
  return <HistoryPanelBody key={`${props.workspaceId}/${props.documentId ?? "all"}`} {...props} />;
}

function HistoryPanelBody({
  workspaceId,
  documentId,
  selectedId,
  selectedStartedAt,
  onOpen,
  compact = false,
}: RequestHistoryPanelProps) {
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
        if (current) setError(failureText(failure));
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
          setError(failureText(outcome.error));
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
      setError(errorMessage(failure, String(failure)));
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

  const scope = documentId === undefined ? "workspace" : "document";
  const isSelected = (item: HistorySummary) =>
    selectedId !== undefined
      ? item.id === selectedId
      : selectedStartedAt !== undefined && item.startedAt === selectedStartedAt;

  return (
    <section
      aria-label={documentId === undefined ? "Workspace request history" : "Document request history"}
      className="flex min-h-0 flex-1 flex-col font-ui text-ui-sm text-content-primary"
    >
      <header className="flex shrink-0 items-center gap-ui-1 px-ui-3 py-ui-2">
        <h2 className="flex-1 text-ui-sm font-medium text-content-secondary">History</h2>
        {!compact && (
          <Button
            type="button"
            variant="ghost"
            size="icon"
            title="History retention"
            aria-label="History retention"
            aria-expanded={retentionOpen}
            onClick={() => setRetentionOpen((open) => !open)}
          >
            <Clock aria-hidden="true" className="size-ui-4" />
          </Button>
        )}
        <Button
          type="button"
          variant="ghost"
          size="icon"
          title={scope === "document" ? "Clear document history" : "Clear workspace history"}
          aria-label={scope === "document" ? "Clear document history" : "Clear workspace history"}
          disabled={busy || !history}
          onClick={() => setConfirmation({ kind: "clear" })}
        >
          <Trash2 aria-hidden="true" className="size-ui-4" />
        </Button>
      </header>

      {!history ? (
        <p className="px-ui-3 py-ui-2 text-content-tertiary">History is unavailable in this host.</p>
      ) : (
        <>
          {!compact && (
            <div className="relative shrink-0 px-ui-3 pb-ui-2">
              <Search
                aria-hidden="true"
                className="pointer-events-none absolute left-ui-5 top-ui-2 size-ui-4 text-content-tertiary"
              />
              <Input
                type="search"
                aria-label="Search request history"
                placeholder="URL, name, method, status…"
                title={SEARCH_TITLE}
                value={searchInput}
                onChange={onSearchChange}
                className="h-control-md pl-ui-8 text-ui-sm"
              />
            </div>
          )}

          {!compact && retentionOpen && (
            <form
              noValidate
              className="flex shrink-0 flex-col gap-ui-2 border-y border-border-subtle px-ui-3 py-ui-2"
              onSubmit={onRetentionSubmit}
            >
              <label htmlFor="history-retention-days" className="text-ui-xs text-content-secondary">
                Keep history for (days)
              </label>
              <div className="flex items-center gap-ui-2">
                <Input
                  id="history-retention-days"
                  name="history-retention-days"
                  type="number"
                  min={MIN_RETENTION_DAYS}
                  max={MAX_RETENTION_DAYS}
                  step={1}
                  value={retentionInput}
                  onChange={(event) => setRetentionInput(event.target.value)}
                  className="h-control-md text-ui-sm"
                />
                <Button type="submit" size="sm" disabled={busy}>
                  Save
                </Button>
              </div>
              <p className="text-ui-xs text-content-tertiary">
                Applies to this workspace. Pinned entries are kept until you delete them.
              </p>
            </form>
          )}

          {confirmation && (
            <div
              role="alertdialog"
              aria-label="Confirm history change"
              className="mx-ui-3 my-ui-2 flex shrink-0 flex-col gap-ui-2 rounded-ui-lg border border-border-default bg-yorl-overlay p-ui-3"
            >
              <p>{confirmationText(confirmation, documentId !== undefined)}</p>
              <div className="flex justify-end gap-ui-2">
                <Button type="button" variant="secondary" size="sm" onClick={() => setConfirmation(null)}>
                  Cancel
                </Button>
                <Button type="button" size="sm" disabled={busy} onClick={confirm}>
                  {confirmation.kind === "retention" ? "Apply retention" : "Delete"}
                </Button>
              </div>
            </div>
          )}

          {error !== "" && (
            <div role="alert" className="mx-ui-3 my-ui-2 flex shrink-0 items-start gap-ui-2 text-status-server-error">
              <p className="min-w-0 flex-1 break-words">{error}</p>
              <Button type="button" variant="ghost" size="xs" onClick={() => setReload((n) => n + 1)}>
                <RotateCcw aria-hidden="true" className="size-ui-3" />
                Retry
              </Button>
            </div>
          )}

          <div className="min-h-0 flex-1 overflow-y-auto pb-ui-2">
            {!loading && error === "" && items.length === 0 && (
              <p className="px-ui-3 py-ui-2 text-content-tertiary">
                {search !== "" ? "No matching requests." : "No requests yet. Sent requests appear here."}
              </p>
            )}
            {groupHistoryByDay(items).map((group) => (
              <div key={group.key} role="group" aria-label={group.label}>
                <h3 className="sticky top-0 z-10 bg-yorl-surface px-ui-3 py-ui-1 text-ui-2xs font-medium uppercase text-content-tertiary">
                  {group.label}
                </h3>
                <ul>
                  {group.items.map((item) => (
                    <HistoryRow
                      key={item.id}
                      item={item}
                      compact={compact}
                      selected={isSelected(item)}
                      busy={busy}
                      onOpen={onOpen}
                      onPin={() => void guard(() => history.pin(workspaceId, item.id, !item.pinned))}
                      onDelete={() => setConfirmation({ kind: "entry", entry: item })}
                    />
                  ))}
                </ul>
              </div>
            ))}
            {loading && <p className="px-ui-3 py-ui-2 text-content-tertiary">Loading history…</p>}
            {cursor !== null && (
              <div className="px-ui-3 py-ui-2">
                <Button
                  type="button"
                  variant="secondary"
                  size="sm"
                  className="w-full"
                  disabled={loading}
                  onClick={() => {
                    setPages((n) => n + 1);
                    setReload((n) => n + 1);
                  }}
                >
                  Load more requests
                </Button>
              </div>
            )}
          </div>
        </>
      )}
    </section>
  );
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

function confirmationText(confirmation: NonNullable<Confirmation>, forDocument: boolean): string {
  switch (confirmation.kind) {
    case "entry":
      return "Delete this execution and its response? This cannot be undone.";
    case "clear":
      return `Delete all ${forDocument ? "executions for this document" : "workspace history"}, including pinned entries? This cannot be undone.`;
    case "retention":
      return `Delete unpinned entries older than ${confirmation.days} days? This cannot be undone.`;
  }
}

function rowTooltip(item: HistorySummary): string {
  const duration = `${Math.round(item.durationMs ?? 0)} ms`;
  const size = item.outcome === "response" ? ` · ${formatBytes(item.size ?? 0)}` : "";
  const lines = [
    item.name || item.url,
    `${item.method} ${item.url}`,
    `${historyDateTime(item.startedAt)} · ${historyStatusLabel(item)} · ${duration}${size}`,
  ];
  if (item.pinned) lines.push("Pinned");
  return lines.join("\n");
}

interface HistoryRowProps {
  item: HistorySummary;
  compact: boolean;
  selected: boolean;
  busy: boolean;
  onOpen: (id: string) => void;
  onPin: () => void;
  onDelete: () => void;
}

function HistoryRow({ item, compact, selected, busy, onOpen, onPin, onDelete }: HistoryRowProps) {
  const failed = extractionFailed(item.dynamicExecution);
  const statusLabel = historyStatusLabel(item);
  return (
    <li
      className={mergeClassNames(
        "group relative flex items-center rounded-ui-md hover:bg-yorl-highlight focus-within:bg-yorl-highlight",
        selected && "bg-yorl-highlight",
      )}
    >
      <button
        type="button"
        title={rowTooltip(item)}
        aria-current={selected ? "true" : undefined}
        onClick={() => onOpen(item.id)}
        className="ui-focus-ring flex min-w-0 flex-1 items-center gap-ui-2 px-ui-3 py-ui-1-5 text-left"
      >
        {compact ? (
          <>
            <span className="flex size-ui-4 shrink-0 items-center justify-center">
              {selected && (
                <span role="img" aria-label="Selected execution" title="Selected execution">
                  <Check aria-hidden="true" className="size-ui-4 text-action-brand" />
                </span>
              )}
            </span>
            <span className={mergeClassNames("shrink-0 font-code text-ui-xs", historyStatusClass(item))}>
              {statusLabel}
            </span>
            <span className="min-w-0 flex-1 truncate text-ui-xs text-content-secondary">
              {Math.round(item.durationMs ?? 0)} ms
              {item.outcome === "response" ? ` · ${formatBytes(item.size ?? 0)}` : ""}
            </span>
          </>
        ) : (
          <>
            <span
              className={mergeClassNames(
                "w-ui-10 shrink-0 font-code text-ui-2xs font-medium",
                item.kind === "graphql" ? "text-pink-500" : methodColor(item.method).text,
              )}
            >
              {item.kind === "graphql" ? "GQL" : item.method}
            </span>
            <span className="min-w-0 flex-1 truncate">{item.url || item.name || "Untitled request"}</span>
            <span className="sr-only">{statusLabel}</span>
          </>
        )}
        {item.dynamicExecution && (
          <span
            role="img"
            aria-label={dynamicExecutionTitle(item.dynamicExecution)}
            title={dynamicExecutionTitle(item.dynamicExecution)}
          >
            <Zap
              aria-hidden="true"
              className={mergeClassNames("size-ui-3 shrink-0", failed ? "text-accent-orange" : "text-content-tertiary")}
            />
          </span>
        )}
        {item.pinned && (
          <span role="img" aria-label="Pinned execution" title="Pinned execution">
            <Pin aria-hidden="true" className="size-ui-3 shrink-0 text-content-tertiary" />
          </span>
        )}
        <time
          dateTime={new Date(item.startedAt).toISOString()}
          className="shrink-0 font-code text-ui-2xs text-content-tertiary"
        >
          {historyClockTime(item.startedAt)}
        </time>
      </button>
      <span className="absolute right-ui-1 flex items-center gap-ui-0 bg-yorl-highlight opacity-ui-hidden group-hover:opacity-ui-visible group-focus-within:opacity-ui-visible">
        <Button
          type="button"
          variant="ghost"
          size="xs"
          title={item.pinned ? "Unpin execution" : "Pin execution to keep it"}
          aria-label={item.pinned ? "Unpin execution" : "Pin execution"}
          aria-pressed={item.pinned}
          disabled={busy}
          onClick={onPin}
        >
          {item.pinned ? (
            <PinOff aria-hidden="true" className="size-ui-3" />
          ) : (
            <Pin aria-hidden="true" className="size-ui-3" />
          )}
        </Button>
        <Button
          type="button"
          variant="ghost"
          size="xs"
          title="Delete execution"
          aria-label="Delete execution"
          disabled={busy}
          onClick={onDelete}
        >
          <Trash2 aria-hidden="true" className="size-ui-3" />
        </Button>
      </span>
    </li>
  );
}
