// The frame's standing notifications: the latest failed action, a failed save with its retry, and
// the project files changed on disk that could not be read. Each shows while its sentence is set
// and goes when it is cleared.
import { useEffect, useState } from "react";
import { Button, useToast } from "@/ui";

export const ACTION_ERROR_ID = "workspace-action-error";
export const SAVE_ERROR_ID = "workspace-save-error";
export const READ_ERROR_ID = "workspace-read-error";

export interface SaveState {
  saveError: string;
  /** Files changed on disk that could not be read; they are no failed save. */
  readError?: string;
  retrySave(): Promise<void>;
}

export function useErrorNotifications({ saveError, readError = "", retrySave }: SaveState) {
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

  useEffect(() => {
    if (readError === "") {
      dismiss(READ_ERROR_ID);
      return;
    }
    // Shown until the files are mended: closing it hides the sentence, not the fault.
    notify({ id: READ_ERROR_ID, title: "Could not read a project file", description: readError, variant: "error" });
  }, [readError, notify, dismiss]);

  return { actionError, setActionError };
}
