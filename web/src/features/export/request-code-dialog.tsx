// The "Request code" dialog: the open request as a cURL or wget command or an HTTP/1.1 message,
// masked until the user reveals its secrets, with a copy button.
import { Copy } from "lucide-react";
import { useEffect, useState } from "react";
import type { AuthContext, WorkspaceCookieJar, EffectiveRequest } from "@/engine";
import { Button, ModalDialog, RevealButton } from "@/ui";
import {
  buildDependencyScript,
  isDependencyFailure,
  type DependencyScript,
  type DependencyScriptOptions,
} from "./dependency-script";
import { prepareRequestCode, type RequestCodeSnapshots } from "./prepare-request-code";
import { formatRequestCode, REQUEST_CODE_FORMATS, type RequestCodeFormat } from "./request-code";
import { errorMessage } from "@/lib/errors";

export interface RequestCodeDialogProps {
  draft: EffectiveRequest;
  context: AuthContext;
  cookieJar?: Pick<WorkspaceCookieJar, "ready" | "header">;
  /** When given, a request that uses dynamic-request variables is shown as a Bash script. */
  dynamicContext?: Omit<DependencyScriptOptions, "cookieJar">;
  onClose: () => void;
  /** Writes text to the clipboard; the browser clipboard when absent. */
  writeClipboard?: (text: string) => Promise<void>;
}

type Preparation =
  | { state: "preparing" }
  | { state: "ready"; snapshots: RequestCodeSnapshots }
  | { state: "script"; script: DependencyScript }
  | { state: "failed"; message: string; script: boolean };

export const SCRIPT_ONLY_TITLE = "Dynamic dependencies require Bash + curl + jq";

const failureMessage = (error: unknown) => errorMessage(error, "Could not prepare the request.");

async function prepare(
  draft: EffectiveRequest,
  context: AuthContext,
  cookieJar: RequestCodeDialogProps["cookieJar"],
  dynamicContext: RequestCodeDialogProps["dynamicContext"],
): Promise<Preparation> {
  try {
    if (dynamicContext) {
      const script = await buildDependencyScript(draft, context, {
        ...dynamicContext,
        ...(cookieJar ? { cookieJar } : {}),
      });
      if (script) return { state: "script", script };
    }
    return { state: "ready", snapshots: await prepareRequestCode(draft, context, cookieJar) };
  } catch (error) {
    return { state: "failed", message: failureMessage(error), script: isDependencyFailure(error) };
  }
}

export function RequestCodeDialog({
  draft,
  context,
  cookieJar,
  dynamicContext,
  onClose,
  writeClipboard,
}: RequestCodeDialogProps) {
  const [format, setFormat] = useState<RequestCodeFormat>("curl");
  const [revealed, setRevealed] = useState(false);
  const [copied, setCopied] = useState(false);
  const [preparation, setPreparation] = useState<Preparation>({ state: "preparing" });

  useEffect(() => {
    // A preparation whose inputs changed meanwhile is discarded.
    let current = true;
    setPreparation({ state: "preparing" });
    // prepare() answers its failures as a state; it never rejects.
    void prepare(draft, context, cookieJar, dynamicContext).then((next) => current && setPreparation(next));
    return () => {
      current = false;
    };
  }, [draft, context, cookieJar, dynamicContext]);

  useEffect(() => setCopied(false), [format]);

  const scriptMode = preparation.state === "script" || (preparation.state === "failed" && preparation.script);
  const shownFormat = scriptMode ? "curl" : format;
  const text =
    preparation.state === "ready"
      ? formatRequestCode(revealed ? preparation.snapshots.revealed : preparation.snapshots.masked, shownFormat)
      : preparation.state === "script"
        ? revealed
          ? preparation.script.code
          : preparation.script.displayCode
        : "";

  const copy = async () => {
    try {
      await (writeClipboard ?? ((value: string) => navigator.clipboard.writeText(value)))(text);
      setCopied(true);
    } catch {
      // Nothing was copied; the text is still shown to be selected by hand.
    }
  };

  return (
    <ModalDialog title="Request code" onClose={onClose} initialFocus="dialog" className="w-ui-integration-dialog">
      <div className="flex flex-col gap-ui-3 p-ui-4">
        <div className="flex items-center gap-ui-2">
          <div
            role="tablist"
            aria-label="Request code format"
            className="flex gap-ui-1 rounded-ui-md bg-yorl-surface p-ui-1"
          >
            {REQUEST_CODE_FORMATS.map((option) => (
              <button
                key={option.value}
                type="button"
                role="tab"
                aria-selected={option.value === shownFormat}
                disabled={scriptMode && option.value !== "curl"}
                title={scriptMode && option.value !== "curl" ? SCRIPT_ONLY_TITLE : undefined}
                onClick={() => setFormat(option.value)}
                className={`ui-focus-ring rounded-ui-sm px-ui-2 py-ui-1 text-ui-sm disabled:opacity-50 ${option.value === shownFormat ? "bg-yorl-highlight text-action-brand" : "text-content-tertiary"}`}
              >
                {option.label}
              </button>
            ))}
          </div>
          <span className="flex-1" />
          <RevealButton
            revealed={revealed}
            onToggle={() => setRevealed((value) => !value)}
            what="request secrets"
            large
          />
          <Button type="button" size="sm" variant="secondary" disabled={text === ""} onClick={() => void copy()}>
            <Copy aria-hidden="true" className="size-ui-3" />
            {copied ? "Copied" : "Copy"}
          </Button>
        </div>
        {preparation.state === "preparing" ? (
          <p className="text-ui-sm text-content-tertiary">Preparing request…</p>
        ) : preparation.state === "failed" ? (
          <p role="alert" className="text-ui-sm text-accent-red">
            {preparation.message}
          </p>
        ) : (
          <textarea
            readOnly
            aria-label="Request code viewer"
            value={text}
            spellCheck={false}
            className="min-h-ui-16 h-64 w-full resize-none rounded-ui-md border border-border-subtle bg-yorl-codefield p-ui-2 font-code text-ui-code"
          />
        )}
      </div>
    </ModalDialog>
  );
}
