// How history items read in lists: day groups, status words and colours, dynamic-run titles.
import { isShownHistoryTime, type DynamicExecution, type HistorySummary } from "@/model/history";

export interface HistoryDayGroup<T> {
  key: string;
  label: string;
  items: T[];
}

const DAY_LABEL: Intl.DateTimeFormatOptions = { month: "short", day: "numeric", year: "numeric" };

/**
 * What the views show for a start time that no date can hold (an entry stored before appends
 * refused such times): the entry is still listed, opened and deleted like any other.
 */
export const UNKNOWN_HISTORY_DATE = "Unknown date";
const UNKNOWN_CLOCK_TIME = "--:--:--";

/** The local calendar day before the given one; days are not always 24 hours long. */
function previousLocalDay(day: Date): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() - 1);
}

/** Items by the local calendar day they started on, groups and items in the order given. */
export function groupHistoryByDay<T extends Pick<HistorySummary, "startedAt">>(
  items: readonly T[],
  now: number | Date = Date.now(),
): HistoryDayGroup<T>[] {
  const today = new Date(now);
  const todayKey = today.toDateString();
  const yesterdayKey = previousLocalDay(today).toDateString();
  const groups = new Map<string, HistoryDayGroup<T>>();
  for (const item of items) {
    const shown = isShownHistoryTime(item.startedAt);
    const date = new Date(item.startedAt);
    // Times past either end of the dates stay apart, so each group keeps its place in the order.
    const key = shown ? date.toDateString() : item.startedAt > 0 ? "unknown-later" : "unknown-earlier";
    let group = groups.get(key);
    if (!group) {
      const label = !shown
        ? UNKNOWN_HISTORY_DATE
        : key === todayKey
          ? "Today"
          : key === yesterdayKey
            ? "Yesterday"
            : date.toLocaleDateString(undefined, DAY_LABEL);
      group = { key, label, items: [] };
      groups.set(key, group);
    }
    group.items.push(item);
  }
  return [...groups.values()];
}

type StatusItem = Pick<HistorySummary, "outcome" | "status">;

export function historyStatusLabel(item: StatusItem): string {
  if (item.outcome === "cancelled") return "Cancelled";
  if (item.outcome === "error") return "Error";
  return item.status === null || item.status === undefined ? "—" : String(item.status);
}

export function historyStatusClass(item: StatusItem): string {
  if (item.outcome === "cancelled") return "text-content-tertiary";
  const status = item.status ?? 0;
  if (item.outcome === "error" || status >= 500) return "text-status-server-error";
  if (status >= 400) return "text-status-client-error";
  if (status >= 300) return "text-status-redirect";
  return "text-status-success";
}

export function extractionFailed(dynamicExecution: DynamicExecution | undefined): boolean {
  return dynamicExecution?.extraction?.status === "error";
}

export function dynamicExecutionTitle(dynamicExecution: DynamicExecution): string {
  const title = `Dynamic vars execution · {{${dynamicExecution.variableName}}}`;
  if (!extractionFailed(dynamicExecution)) return title;
  return `${title} · Extraction failed: ${dynamicExecution.extraction?.error || "No matching value"}`;
}

/** The locale date and time of an execution's start, as tooltips show it. */
export function historyDateTime(startedAt: number, options?: Intl.DateTimeFormatOptions): string {
  return isShownHistoryTime(startedAt) ? new Date(startedAt).toLocaleString(undefined, options) : UNKNOWN_HISTORY_DATE;
}

/** The start as an ISO 8601 text for a `<time>` element, or nothing when no date holds it. */
export function historyIsoTime(startedAt: number): string | undefined {
  return isShownHistoryTime(startedAt) ? new Date(startedAt).toISOString() : undefined;
}

/** The start time in rows: 24-hour hours, minutes and seconds. */
export function historyClockTime(startedAt: number): string {
  if (!isShownHistoryTime(startedAt)) return UNKNOWN_CLOCK_TIME;
  return new Date(startedAt).toLocaleTimeString(undefined, {
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    hourCycle: "h23",
  });
}
