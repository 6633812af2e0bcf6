// The frame's two standing notifications: the latest failed action, and a failed save with its
// retry. Each shows while its sentence is set and goes when it is cleared.
import { useEffect, useState } from "react";
import { Button, useToast } from "@/ui";

export const ACTION_ERROR_ID = "workspace-action-error";
export const SAVE_ERROR_ID = "workspace-save-error";

export interface SaveState {
  saveError: string;
  retrySave(): Promise<void>;
}

export function useErrorNotifications({ saveError, retrySave }: SaveState) {
  const { notify, dismiss } = useToast();
  const [actionError, setActionError] = useState("");
  const [retrying, setRetrying] = useState(false);

  useEffect(() => {
    if (actionError === "") {
      dismiss(ACTION_ERROR_ID);
      return;
    }
    notify({
      id: ACTION_ERROR_ID,
      title: "Action failed",
      description: actionError,
      variant: "error",
      onClose: () => setActionError(""),
    });
  }, [actionError, notify, dismiss]);

  useEffect(() => {
    if (saveError === "") {
      dismiss(SAVE_ERROR_ID);
      return;
    }
    notify({
      id: SAVE_ERROR_ID,
      title: "Could not save workspace",
      description: saveError,
      variant: "error",
      actions: (
        <Button
          type="button"
          variant="brand"
          size="sm"
          disabled={retrying}
          onClick={() => {
            setRetrying(true);
            // Its failure shows as the next save error, which replaces this notification.
            void retrySave()
              .catch(() => undefined)
              .finally(() => setRetrying(false));
          }}
        >
          {retrying ? "Retrying…" : "Reload and retry"}
        </Button>
      ),
    });
  }, [saveError, retrying, notify, dismiss, retrySave]);

  return { actionError, setActionError };
}
