// What a workspace shows with no tab open: the product icon, a short invitation and the first
// actions, with a hidden text area that catches a pasted cURL command.
import { Clipboard, FilePlus2, History } from "lucide-react";
import type { ClipboardEvent, RefObject } from "react";
import { SHORTCUTS } from "@/lib/shortcuts";
import { Button, ShortcutHint } from "@/ui";

const ICON_SVG = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 128 128">
<rect width="128" height="128" rx="28" fill="#151821"/>
<path d="M36 38l28 28 28-28M64 66v28" fill="none" stroke="#e6e9f2" stroke-width="8" stroke-linecap="round" stroke-linejoin="round"/>
<path d="M32 100h64" stroke="#4c8dff" stroke-width="8" stroke-linecap="round"/>
</svg>`;

/** The product icon as an image address, so it needs no file of its own. */
export const APP_ICON_URL = `data:image/svg+xml,${encodeURIComponent(ICON_SVG)}`;

export interface EmptyWorkbenchProps {
  onNew(): void;
  onPasteCurl(): void;
  onPasteCommand(text: string): void;
  pasteTargetRef: RefObject<HTMLTextAreaElement | null>;
}

export function EmptyWorkbench({ onNew, onPasteCurl, onPasteCommand, pasteTargetRef }: EmptyWorkbenchProps) {
  // The paste is taken over: nothing is inserted, the text goes to the workbench and the area stays empty.
  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    event.preventDefault();
    const text = event.clipboardData.getData("text/plain");
    event.currentTarget.value = "";
    onPasteCommand(text);
  };
  // Each button is named by its action alone; the key hint beside the name is for the eye.
  return (
    <section
      aria-label="Nothing is open"
      className="flex h-full flex-col items-center justify-center gap-ui-4 p-ui-6 text-center"
    >
      <textarea
        ref={pasteTargetRef}
        aria-label="Paste cURL capture"
        spellCheck={false}
        tabIndex={-1}
        defaultValue=""
        onPaste={onPaste}
        className="sr-only"
      />
      <img src={APP_ICON_URL} alt="Yorl" className="size-ui-16 rounded-ui-xl shadow-panel" />
      <div className="flex flex-col gap-ui-1">
        <h2 className="text-ui-lg font-semibold text-content-primary">Nothing is open</h2>
        <p className="text-ui-sm text-content-secondary">Open a document from the sidebar or start a new request.</p>
      </div>
      <div className="flex flex-wrap justify-center gap-ui-2">
        <Button type="button" variant="secondary" size="lg" aria-label="New request" onClick={onNew}>
          <FilePlus2 aria-hidden="true" className="size-ui-4" />
          New request
          <ShortcutHint keys={SHORTCUTS.newDocument.keys} />
        </Button>
        <Button type="button" variant="secondary" size="lg" aria-label="Paste cURL" onClick={onPasteCurl}>
          <Clipboard aria-hidden="true" className="size-ui-4" />
          Paste cURL
          <ShortcutHint keys={SHORTCUTS.pasteCurl.keys} />
        </Button>
        {/* A disabled button takes no pointer, so its wrapper carries the tooltip. */}
        <span title="Coming soon" className="inline-flex">
          <Button type="button" variant="secondary" size="lg" aria-label="Open recent" disabled title="Coming soon">
            <History aria-hidden="true" className="size-ui-4" />
            Open recent
            <ShortcutHint keys={SHORTCUTS.openRecentRequest.keys} />
          </Button>
        </span>
      </div>
    </section>
  );
}
