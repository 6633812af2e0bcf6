// The list of sent requests of a workspace or one document: search, day groups, paging, pinning,
// deletion and the workspace's retention setting.
import { Button } from "@/ui";
import { groupHistoryByDay } from "./format";
import {
  HistoryConfirmation,
  HistoryFailure,
  HistoryPanelHeader,
  HistorySearch,
  RetentionForm,
} from "./history-panel-controls";
import { HistoryRow } from "./history-row";
import { useHistoryPanel } from "./use-history-panel";

export { HISTORY_PAGE_SIZE, HISTORY_SEARCH_DELAY_MS } from "./use-history-panel";

export interface RequestHistoryPanelProps {
  workspaceId: string;
  documentId?: string;
  selectedId?: string;
  selectedStartedAt?: number;
  onOpen: (id: string) => void;
  compact?: boolean;
}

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
  const panel = useHistoryPanel({ workspaceId, documentId, selectedId, selectedStartedAt });
  const { history, items, cursor, search, loading, busy, error, confirmation, guard } = panel;
  const { setReload, setPages, setConfirmation } = panel;

  return (
    <section
      aria-label={documentId === undefined ? "Workspace request history" : "Document request history"}
      className="flex min-h-0 flex-1 flex-col font-ui text-ui-sm text-content-primary"
    >
      <HistoryPanelHeader
        compact={compact}
        scope={panel.scope}
        retentionOpen={panel.retentionOpen}
        clearDisabled={busy || !history}
        onToggleRetention={() => panel.setRetentionOpen((open) => !open)}
        onClear={() => setConfirmation({ kind: "clear" })}
      />

      {!history ? (
        <p className="px-ui-3 py-ui-2 text-content-tertiary">History is unavailable in this host.</p>
      ) : (
        <>
          {!compact && <HistorySearch value={panel.searchInput} onChange={panel.onSearchChange} />}

          {!compact && panel.retentionOpen && (
            <RetentionForm
              value={panel.retentionInput}
              busy={busy}
              onChange={panel.setRetentionInput}
              onSubmit={panel.onRetentionSubmit}
            />
          )}

          {confirmation && (
            <HistoryConfirmation
              confirmation={confirmation}
              forDocument={documentId !== undefined}
              busy={busy}
              onCancel={() => setConfirmation(null)}
              onConfirm={panel.confirm}
            />
          )}

          {error !== "" && <HistoryFailure error={error} onRetry={() => setReload((n) => n + 1)} />}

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
                      selected={panel.isSelected(item)}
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
