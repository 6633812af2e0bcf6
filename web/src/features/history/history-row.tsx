// One sent request in the history list: its method or status, when it ran, and its pin and
// delete actions.
import { Check, Pin, PinOff, Trash2, Zap } from "lucide-react";
import { formatBytes } from "@/lib/format-bytes";
import { mergeClassNames } from "@/lib/class-names";
import { Button, methodColor } from "@/ui";
import {
  dynamicExecutionTitle,
  extractionFailed,
  historyClockTime,
  historyDateTime,
  historyIsoTime,
  historyStatusClass,
  historyStatusLabel,
} from "./format";
import type { HistorySummary } from "@/model/history";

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

export interface HistoryRowProps {
  item: HistorySummary;
  compact: boolean;
  selected: boolean;
  busy: boolean;
  onOpen: (id: string) => void;
  onPin: () => void;
  onDelete: () => void;
}

export function HistoryRow({ item, compact, selected, busy, onOpen, onPin, onDelete }: HistoryRowProps) {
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
          dateTime={historyIsoTime(item.startedAt)}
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
