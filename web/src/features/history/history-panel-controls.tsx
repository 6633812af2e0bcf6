// The controls above a history list: its header, search, retention form, the confirmation of a
// deletion and the failure with its retry.
import { Clock, RotateCcw, Search, Trash2 } from "lucide-react";
import type { ChangeEvent, FormEvent } from "react";
import { Button, Input } from "@/ui";
import { MAX_RETENTION_DAYS, MIN_RETENTION_DAYS } from "@/features/persistence";
import type { Confirmation } from "./use-history-panel";

const SEARCH_TITLE =
  "Search request name, URL, HTTP method, status code or outcome (error/cancelled). Request and response bodies are not searched.";

export function HistoryPanelHeader({
  compact,
  scope,
  retentionOpen,
  clearDisabled,
  onToggleRetention,
  onClear,
}: {
  compact: boolean;
  scope: "workspace" | "document";
  retentionOpen: boolean;
  clearDisabled: boolean;
  onToggleRetention(): void;
  onClear(): void;
}) {
  return (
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
          onClick={onToggleRetention}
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
        disabled={clearDisabled}
        onClick={onClear}
      >
        <Trash2 aria-hidden="true" className="size-ui-4" />
      </Button>
    </header>
  );
}

export function HistorySearch({
  value,
  onChange,
}: {
  value: string;
  onChange(event: ChangeEvent<HTMLInputElement>): void;
}) {
  return (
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
        value={value}
        onChange={onChange}
        className="h-control-md pl-ui-8 text-ui-sm"
      />
    </div>
  );
}

export function RetentionForm({
  value,
  busy,
  onChange,
  onSubmit,
}: {
  value: string;
  busy: boolean;
  onChange(value: string): void;
  onSubmit(event: FormEvent): void;
}) {
  return (
    <form
      noValidate
      className="flex shrink-0 flex-col gap-ui-2 border-y border-border-subtle px-ui-3 py-ui-2"
      onSubmit={onSubmit}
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
          value={value}
          onChange={(event) => onChange(event.target.value)}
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
  );
}

export function HistoryConfirmation({
  confirmation,
  forDocument,
  busy,
  onCancel,
  onConfirm,
}: {
  confirmation: NonNullable<Confirmation>;
  forDocument: boolean;
  busy: boolean;
  onCancel(): void;
  onConfirm(): void;
}) {
  return (
    <div
      role="alertdialog"
      aria-label="Confirm history change"
      className="mx-ui-3 my-ui-2 flex shrink-0 flex-col gap-ui-2 rounded-ui-lg border border-border-default bg-yorl-overlay p-ui-3"
    >
      <p>{confirmationText(confirmation, forDocument)}</p>
      <div className="flex justify-end gap-ui-2">
        <Button type="button" variant="secondary" size="sm" onClick={onCancel}>
          Cancel
        </Button>
        <Button type="button" size="sm" disabled={busy} onClick={onConfirm}>
          {confirmation.kind === "retention" ? "Apply retention" : "Delete"}
        </Button>
      </div>
    </div>
  );
}

export function HistoryFailure({ error, onRetry }: { error: string; onRetry(): void }) {
  return (
    <div role="alert" className="mx-ui-3 my-ui-2 flex shrink-0 items-start gap-ui-2 text-status-server-error">
      <p className="min-w-0 flex-1 break-words">{error}</p>
      <Button type="button" variant="ghost" size="xs" onClick={onRetry}>
        <RotateCcw aria-hidden="true" className="size-ui-3" />
        Retry
      </Button>
    </div>
  );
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
