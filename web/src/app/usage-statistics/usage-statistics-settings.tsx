import { useEffect, useState } from "react";
import { UsageStatisticsConsent } from "./usage-statistics-consent";

/** Ctrl+Shift+I (the platform's "mod"), without Alt or Meta. */
function isDeveloperToggle(event: KeyboardEvent): boolean {
  return event.code === "KeyI" && event.ctrlKey && event.shiftKey && !event.altKey && !event.metaKey;
}

export function UsageStatisticsSettings() {
  const [developerInfo, setDeveloperInfo] = useState(false);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isDeveloperToggle(event)) return;
      event.preventDefault();
      event.stopPropagation();
      if (!event.repeat) setDeveloperInfo((shown) => !shown);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  return (
    <div className="yorl-telemetry-settings">
      <UsageStatisticsConsent settings developerInfo={developerInfo} />
    </div>
  );
}
