// Saving response bodies to a file the user chooses: a stored body by its reference, an
// inline body from the base64 text in memory.
import { Download } from "lucide-react";
import { useEffect, useState } from "react";
import { useApplicationServices, type ApplicationServices } from "@/services";
import type { ContentExchange, InlineResponse } from "@/engine";
import { Button } from "@/ui";
import { responseMediaType, suggestedFileName } from "./body-kind";
import { errorMessage } from "@/lib/errors";

const SAVE_FAILED = "Could not save the response.";

/** The media type a stored body is saved as. */
export function storedMediaType(exchange: ContentExchange): string {
  return responseMediaType(exchange.response.headers) || exchange.content.mediaType || "application/octet-stream";
}

export function saveInlineBody(
  downloads: ApplicationServices["downloads"],
  bodyBase64: string,
  fileName: string,
  mediaType: string,
): Promise<string | null> {
  return downloads.saveInlineResponse(bodyBase64, fileName, mediaType);
}

type SaveState =
  { kind: "idle" } | { kind: "saving" } | { kind: "saved"; path: string } | { kind: "failed"; message: string };

function SaveOutcome({ state }: { state: SaveState }) {
  if (state.kind === "saved") {
    return (
      <span role="status" className="truncate text-ui-xs text-content-tertiary">
        Saved to {state.path}
      </span>
    );
  }
  if (state.kind === "failed") {
    return (
      <span role="alert" className="truncate text-ui-xs text-accent-orange">
        {state.message}
      </span>
    );
  }
  return null;
}

function useSave(resetKey: unknown) {
  const [state, setState] = useState<SaveState>({ kind: "idle" });
  useEffect(() => setState({ kind: "idle" }), [resetKey]);
  const run = async (save: () => Promise<unknown>) => {
    setState({ kind: "saving" });
    try {
      const path = await save();
      // A cancelled dialog answers no path and shows nothing.
      setState(typeof path === "string" && path !== "" ? { kind: "saved", path } : { kind: "idle" });
    } catch (error) {
      setState({ kind: "failed", message: errorMessage(error, SAVE_FAILED) });
    }
  };
  return [state, run] as const;
}

/** A save button with its outcome beside it; `save` answers the chosen path, or none. */
function SaveButton({
  fileName,
  label,
  compact,
  resetKey,
  save,
}: {
  fileName: string;
  label: string;
  compact: boolean;
  resetKey: unknown;
  save: () => Promise<unknown>;
}) {
  const [state, run] = useSave(resetKey);
  const saving = state.kind === "saving";
  return (
    <span className="flex min-w-0 items-center gap-ui-2">
      <Button
        type="button"
        variant={compact ? "ghost" : "secondary"}
        size={compact ? "xs" : "sm"}
        disabled={saving}
        title={`Save ${fileName}`}
        onClick={() => void run(save)}
      >
        <Download aria-hidden="true" className="size-ui-3" />
        {saving ? "Saving…" : label}
      </Button>
      <SaveOutcome state={state} />
    </span>
  );
}

export function DownloadResponseButton({
  exchange,
  compact = false,
}: {
  exchange: ContentExchange;
  compact?: boolean;
}) {
  const { responseContent } = useApplicationServices();
  const mediaType = storedMediaType(exchange);
  const fileName = suggestedFileName(exchange.response.headers, exchange.response.url, mediaType);
  return (
    <SaveButton
      fileName={fileName}
      label="Download"
      compact={compact}
      resetKey={exchange.content.id}
      save={() => responseContent.save(exchange.content, { fileName, mediaType })}
    />
  );
}

export function DownloadInlineButton({ response, compact = false }: { response: InlineResponse; compact?: boolean }) {
  const { downloads } = useApplicationServices();
  const mediaType = responseMediaType(response.headers) || "application/octet-stream";
  const fileName = suggestedFileName(response.headers, response.url, mediaType);
  return (
    <SaveButton
      fileName={fileName}
      label={compact ? "Download" : "Download…"}
      compact={compact}
      resetKey={response.bodyBase64}
      save={() => saveInlineBody(downloads, response.bodyBase64, fileName, mediaType)}
    />
  );
}
