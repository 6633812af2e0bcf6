// The response panel's door to earlier executions of the same request.
import { History, Undo2 } from "lucide-react";
import { useState } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Button, Popover, PopoverContent, PopoverTrigger } from "@/ui";
import { historyDateTime } from "./format";
import { RequestHistoryPanel } from "./deferred";
import type { RequestHistoryPanelProps } from "./request-history-panel";

export interface ResponseHistoryPopoverProps extends RequestHistoryPanelProps {
  /** When the shown response is a historical one: when it started. */
  historicalStartedAt?: number;
  onReturnCurrent?: () => void;
}

const SHORT_DATE_TIME: Intl.DateTimeFormatOptions = {
  month: "short",
  day: "numeric",
  hour: "2-digit",
  minute: "2-digit",
};

export function ResponseHistoryPopover({
  historicalStartedAt,
  onReturnCurrent,
  onOpen,
  ...panel
}: ResponseHistoryPopoverProps) {
  const [open, setOpen] = useState(false);
  const historical = typeof historicalStartedAt === "number" && Number.isFinite(historicalStartedAt);
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button
          type="button"
          variant="ghost"
          size="xs"
          aria-label="Show response history"
          aria-pressed={panel.selectedId !== undefined}
          title={historical ? `Historical response · ${historyDateTime(historicalStartedAt)}` : "Show response history"}
          className={mergeClassNames(historical && "bg-action-brand-surface text-content-primary")}
        >
          <History aria-hidden="true" className="size-ui-3" />
          {historical && (
            <span aria-label="Historical response date">{historyDateTime(historicalStartedAt, SHORT_DATE_TIME)}</span>
          )}
        </Button>
      </PopoverTrigger>
      <PopoverContent
        align="end"
        sideOffset={4}
        className="flex max-h-ui-palette w-ui-history-popover flex-col rounded-ui-lg border border-border-default bg-yorl-overlay shadow-popover"
      >
        {onReturnCurrent && (
          <div className="border-b border-border-subtle p-ui-2">
            <Button
              type="button"
              variant="secondary"
              size="sm"
              className="w-full"
              onClick={() => {
                onReturnCurrent();
                setOpen(false);
              }}
            >
              <Undo2 aria-hidden="true" className="size-ui-3" />
              Return to current
            </Button>
          </div>
        )}
        <RequestHistoryPanel
          {...panel}
          compact
          onOpen={(id) => {
            onOpen(id);
            setOpen(false);
          }}
        />
      </PopoverContent>
    </Popover>
  );
}
