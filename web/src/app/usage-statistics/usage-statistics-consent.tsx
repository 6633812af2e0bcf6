// The consent panel in its two forms: the banner's short question and the settings dialog.
import { useEffect, useState, useSyncExternalStore } from "react";
import {
  getUsageStatisticsStatus,
  loadUsageStatisticsStatus,
  setUsageStatisticsConsent,
  setUsageStatisticsStatus,
  subscribeUsageStatisticsStatus,
  type UsageStatisticsStatus,
} from "@/app/services/usage-statistics";

export const CONSENT_BANNER_TEXT =
  "Help improve Yorl by sharing anonymous usage statistics? No request data is ever included.";
export const CONSENT_SETTINGS_TEXT =
  "Share app opens and active usage time. No request data or credentials are included.";
export const CONSENT_SAVE_FAILED = "Could not save your preference. Please try again.";

export function useUsageStatisticsStatus(): UsageStatisticsStatus {
  const status = useSyncExternalStore(subscribeUsageStatisticsStatus, getUsageStatisticsStatus);
  // Loading is once per page; later mounts find it done.
  useEffect(() => loadUsageStatisticsStatus(), []);
  return status;
}

export function UsageStatisticsConsent({ settings = false, developerInfo = false }) {
  const status = useUsageStatisticsStatus();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  const choose = async (enabled: boolean) => {
    setBusy(true);
    setError("");
    try {
      setUsageStatisticsStatus(await setUsageStatisticsConsent(enabled));
    } catch {
      if (!enabled) {
        // The native side stops collecting even when it could not store the choice.
        const current = getUsageStatisticsStatus();
        setUsageStatisticsStatus({
          ...current,
          consent: current.consent === null ? null : false,
          installation_id: null,
        });
      }
      setError(CONSENT_SAVE_FAILED);
    } finally {
      setBusy(false);
    }
  };

  const on = status.consent === true && status.configured;
  return (
    <>
      <div className="yorl-telemetry-copy">
        <p>{settings ? CONSENT_SETTINGS_TEXT : CONSENT_BANNER_TEXT}</p>
        {settings && <p>Usage statistics are {on ? "on" : "off"}.</p>}
        {settings && developerInfo && (
          <label className="yorl-telemetry-identity">
            Installation ID
            {status.installation_id ? (
              <input readOnly spellCheck={false} aria-label="Installation ID" value={status.installation_id} />
            ) : (
              <span className="yorl-telemetry-identity-empty">Not created. Enable sharing to generate an ID.</span>
            )}
          </label>
        )}
        {settings && !status.configured && <p>Sharing is unavailable in this build.</p>}
      </div>
      <div className="yorl-telemetry-actions">
        <button
          type="button"
          disabled={busy || !status.configured || (settings && status.consent === true)}
          onClick={() => void choose(true)}
        >
          Enable
        </button>
        <button type="button" disabled={busy} onClick={() => void choose(false)}>
          {settings ? "Disable" : "No thanks"}
        </button>
      </div>
      {error && <p role="alert">{error}</p>}
    </>
  );
}
