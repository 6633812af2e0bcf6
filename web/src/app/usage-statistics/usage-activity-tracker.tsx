// Activity signals for the native clock of active time, and the consent banner while the
// user has not chosen yet. Mounted by the entry next to the application.
import { useEffect, useRef } from "react";
import { IS_DESKTOP, sendUsageActivity } from "@/app/services/usage-statistics";
import { useBottomStrip } from "@/ui";
import { UsageStatisticsConsent, useUsageStatisticsStatus } from "./usage-statistics-consent";

export const ACTIVITY_INTERVAL_MS = 5000;
const WINDOW_EVENTS = ["pointerdown", "pointermove", "keydown", "wheel", "focus"] as const;

/** Installs the listeners; answers their removal. */
export function trackActivity(send: () => void = sendUsageActivity): () => void {
  let last = Number.NEGATIVE_INFINITY;
  const ping = () => {
    if (document.hidden || !document.hasFocus()) return;
    const now = performance.now();
    if (now - last < ACTIVITY_INTERVAL_MS) return;
    last = now;
    send();
  };
  for (const name of WINDOW_EVENTS) window.addEventListener(name, ping, { passive: true });
  document.addEventListener("visibilitychange", ping);
  ping();
  return () => {
    for (const name of WINDOW_EVENTS) window.removeEventListener(name, ping);
    document.removeEventListener("visibilitychange", ping);
  };
}

function Shield() {
  return (
    <svg
      className="yorl-telemetry-shield"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M12 3 4 6v6c0 5 8 9 8 9s8-4 8-9V6l-8-3Z" />
    </svg>
  );
}

// Fixed to the bottom edge, below the application frame rather than over it: the frame ends
// above it, so the sidebar's footer (the project folder, the application menu with the version
// and the update check) stays reachable on the first start; notifications (an update found on
// the first start, say) stand above it rather than over its buttons.
function ConsentBanner() {
  const banner = useRef<HTMLElement>(null);
  useBottomStrip(banner);
  return (
    <aside ref={banner} className="yorl-telemetry-banner" aria-label="Help improve Yorl">
      <Shield />
      <UsageStatisticsConsent />
    </aside>
  );
}

export function UsageActivityTracker({ desktop = IS_DESKTOP }: { desktop?: boolean }) {
  const status = useUsageStatisticsStatus();
  const active = desktop && status.configured && status.consent === true;
  useEffect(() => (active ? trackActivity() : undefined), [active]);
  if (!desktop || !status.configured || status.consent !== null) return null;
  return <ConsentBanner />;
}
