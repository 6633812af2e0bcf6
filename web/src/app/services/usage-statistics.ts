// The page's side of the "yorl-telemetry" plugin: one shared status snapshot and the four
// commands. Only our desktop shell sends anything; the browser preview stays silent.
import { z } from "zod";
import { lazySchema } from "@/lib/lazy-schema";
import { settleWithin } from "@/lib/settle-within";
import { invoke, isDesktopShell } from "@/platform/ipc";

export const IS_DESKTOP = isDesktopShell();

export interface UsageStatisticsStatus {
  configured: boolean;
  consent: boolean | null;
  installation_id: string | null;
}

const statusSchema = lazySchema(() =>
  z.object({
    configured: z.boolean(),
    consent: z.boolean().nullable(),
    installation_id: z.string().nullable(),
  }),
);

const INITIAL: UsageStatisticsStatus = Object.freeze({ configured: false, consent: null, installation_id: null });

let snapshot: UsageStatisticsStatus = INITIAL;
let loaded = false;
const listeners = new Set<() => void>();

export function getUsageStatisticsStatus(): UsageStatisticsStatus {
  return snapshot;
}

export function setUsageStatisticsStatus(status: UsageStatisticsStatus): void {
  snapshot = status;
  for (const listener of [...listeners]) listener();
}

export function subscribeUsageStatisticsStatus(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Asks once per page load; a failure keeps the initial snapshot and is not retried. */
export function loadUsageStatisticsStatus(desktop = IS_DESKTOP): void {
  if (!desktop || loaded) return;
  loaded = true;
  invoke("plugin:yorl-telemetry|status").then(
    (answer) => {
      const parsed = statusSchema.safeParse(answer);
      if (parsed.success) setUsageStatisticsStatus(parsed.data);
    },
    () => {},
  );
}

/** Stores the choice; rejects with the command's sentence. */
export async function setUsageStatisticsConsent(enabled: boolean): Promise<UsageStatisticsStatus> {
  return statusSchema.parse(await invoke("plugin:yorl-telemetry|set_consent", { enabled }));
}

export function sendUsageActivity(): void {
  invoke("plugin:yorl-telemetry|activity").catch(() => {});
}

const FINISH_WAIT_MS = 1000;

/** Ends the usage session before a restart, waiting at most a second for the answer. */
export async function finishUsageSession(desktop = IS_DESKTOP): Promise<void> {
  if (!desktop) return;
  await settleWithin(invoke("plugin:yorl-telemetry|finish_session"), FINISH_WAIT_MS);
}

/** For tests: forget the page's status and that it was loaded. */
export function resetUsageStatisticsStatus(): void {
  snapshot = INITIAL;
  loaded = false;
}
