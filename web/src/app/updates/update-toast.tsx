// Drives the one update toast ("app-update") from the controller's notice; renders nothing itself.
import { useEffect } from "react";
import { Button, PanelBoundary, useToast } from "@/ui";
import { ReleaseMarkdown } from "./release-markdown";
import type { UpdateState } from "./update-controller";
import { UpdateProgressBar } from "./update-progress-bar";
import { useUpdate } from "./update-provider";

const TOAST_ID = "app-update";
export const UPDATE_NOTICE_FAILED = "This update notice could not be shown.";
const MEBIBYTE = 1_048_576;

export function updateTitle(state: UpdateState): string {
  if (state.notice === "error") return "Update failed";
  if (state.notice === "current") return "You’re up to date";
  return `Yorl v${state.version ?? ""}`;
}

export function actionLabel(state: UpdateState): string {
  if (state.notice === "error" && state.phase === "idle") return "Try again";
  switch (state.phase) {
    case "downloading":
      return "Downloading…";
    case "installing":
      return "Installing…";
    case "downloaded":
    case "installed":
      return "Restart";
    case "available":
      return "Download";
    case "checking":
      return "Checking…";
    default:
      return "Check for Updates…";
  }
}

export function statusLine(state: UpdateState): string {
  if (state.notice === "error") return state.error ?? "";
  if (state.notice === "current") {
    if (state.older) {
      return `The update server offers Yorl v${state.older.version}, which is older than the running v${state.older.running}, so nothing was installed.`;
    }
    return "You have the latest version of Yorl.";
  }
  if (state.phase === "downloaded") return "Ready to install. Restart when you’re ready.";
  if (state.phase === "installed") return "Installed. Restart to use the new version.";
  return "A new version is available.";
}

export function progressText(received: number, total: number | undefined): string {
  if (total !== undefined && total > 0) return `${Math.min(100, Math.round((received / total) * 100))}%`;
  return `${(received / MEBIBYTE).toFixed(1)} MB downloaded`;
}

const BUSY_PHASES = new Set(["checking", "downloading", "installing"]);

export function UpdateToast() {
  const { controller, state } = useUpdate();
  const { notify, dismiss } = useToast();

  useEffect(() => {
    if (!state.notice) {
      dismiss(TOAST_ID);
      return;
    }
    const current = state.notice === "current";
    const known = state.total !== undefined && state.total > 0;
    notify({
      id: TOAST_ID,
      title: updateTitle(state),
      variant: state.notice === "error" ? "error" : "info",
      duration: current ? 5000 : 0,
      onClose: () => controller.dismiss(),
      // The card is drawn by the notification stack, outside this component: a fault in what it
      // shows is kept in the card.
      actions: current ? undefined : (
        <PanelBoundary sentence={UPDATE_NOTICE_FAILED} layout="bar">
          <Button
            type="button"
            variant="brand"
            size="sm"
            disabled={BUSY_PHASES.has(state.phase)}
            onClick={() => void controller.activate()}
          >
            {actionLabel(state)}
          </Button>
          {state.phase === "downloading" && (
            <Button type="button" variant="secondary" size="sm" onClick={() => void controller.cancel()}>
              Cancel
            </Button>
          )}
          <Button type="button" variant="ghost" size="sm" onClick={() => controller.dismiss()}>
            Later
          </Button>
        </PanelBoundary>
      ),
      description: (
        <PanelBoundary sentence={UPDATE_NOTICE_FAILED}>
          <p>{statusLine(state)}</p>
          {!current && state.notice !== "error" && state.notes ? (
            <ReleaseMarkdown>{state.notes}</ReleaseMarkdown>
          ) : null}
          {state.phase === "downloading" && (
            <>
              <UpdateProgressBar
                label="Update download progress"
                value={known ? state.received : undefined}
                maximum={known ? state.total : 1}
              />
              <p>{progressText(state.received, state.total)}</p>
            </>
          )}
        </PanelBoundary>
      ),
    });
  }, [state, controller, notify, dismiss]);

  return null;
}
