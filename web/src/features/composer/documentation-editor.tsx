// A request's Markdown documentation: a preview, and a text area while editing. Raw HTML in the
// Markdown is dropped and link addresses pass the renderer's URL sanitiser; links open in the
// system browser, never inside the application's own web view.
import { useEffect, useRef, useState } from "react";
import { Button, deferredView } from "@/ui";

export interface DocumentationEditorProps {
  documentation: string;
  onDocumentationChange: (documentation: string) => void;
  onOpenLink: (url: string) => void;
}

const PLACEHOLDER = "# Document this request\n\nDescribe its purpose, inputs, and example response.";

/** The documentation rendered; the Markdown renderer is fetched the first time documentation is shown. */
const DocumentationPreview = deferredView(() =>
  import("./documentation-preview").then((module) => module.DocumentationPreview),
);

export function DocumentationEditor({ documentation, onDocumentationChange, onOpenLink }: DocumentationEditorProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (draft !== null) area.current?.focus();
  }, [draft !== null]); // eslint-disable-line react-hooks/exhaustive-deps -- focus once when editing starts

  if (draft === null) {
    return (
      <div className="flex flex-col gap-ui-3 p-ui-2">
        <div>
          <Button type="button" size="sm" variant="secondary" onClick={() => setDraft(documentation)}>
            Edit documentation
          </Button>
        </div>
        <DocumentationPreview text={documentation} onOpenLink={onOpenLink} />
      </div>
    );
  }
  const save = () => {
    onDocumentationChange(draft);
    setDraft(null);
  };
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-ui-2 p-ui-2">
      <textarea
        ref={area}
        aria-label="Request documentation Markdown"
        placeholder={PLACEHOLDER}
        value={draft}
        onChange={(event) => setDraft(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.preventDefault();
            setDraft(null);
          } else if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "s") {
            // Saves the text only; the document's own save shortcut must not fire as well.
            event.preventDefault();
            event.stopPropagation();
            event.nativeEvent.stopImmediatePropagation();
            save();
          }
        }}
        className="min-h-ui-16 flex-1 rounded-ui-md border border-border-subtle bg-yorl-elevated p-ui-2 font-code text-ui-code outline-none"
      />
      <div className="flex justify-end gap-ui-2">
        <Button type="button" size="sm" variant="ghost" onClick={() => setDraft(null)}>
          Cancel
        </Button>
        <Button type="button" size="sm" disabled={draft === documentation} onClick={save}>
          Save
        </Button>
      </div>
    </div>
  );
}
