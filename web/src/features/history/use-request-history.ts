// The history views reach the request history queue through the persistence member of the
// application services; a host without a history has none.
import { useSyncExternalStore } from "react";
import { useApplicationServices } from "@/services";
import type { RequestHistoryQueue } from "@/features/persistence";

/** What the views use of the request history queue. */
export type HistoryQueueView = Pick<
  RequestHistoryQueue,
  "subscribe" | "getSnapshot" | "list" | "remove" | "pin" | "settings"
>;

const OPERATIONS = ["subscribe", "getSnapshot", "list", "remove", "pin", "settings"] as const;

/** The queue when the value is one; a bare history port does not notify views and is not one. */
export function historyQueueOf(value: unknown): HistoryQueueView | null {
  if (typeof value !== "object" || value === null) return null;
  const candidate = value as Record<string, unknown>;
  return OPERATIONS.every((name) => typeof candidate[name] === "function") ? (value as HistoryQueueView) : null;
}

const noSubscription = () => () => {};
const noRevision = () => 0;

/** The queue of the surrounding application, and its revision so that views reload after changes. */
export function useRequestHistory(): { history: HistoryQueueView | null; revision: number } {
  const services = useApplicationServices();
  const history = historyQueueOf((services.persistence as { history?: unknown } | undefined)?.history);
  const revision = useSyncExternalStore(history?.subscribe ?? noSubscription, history?.getSnapshot ?? noRevision);
  return { history, revision };
}
