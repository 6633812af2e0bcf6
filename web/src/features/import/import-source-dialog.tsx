// The dialog in which the user names what to import: a file or folder from the system's open
// dialog, a dropped file, or a typed path or http(s) address.
import { FolderOpen, Upload } from "lucide-react";
import { useState, type DragEvent, type FormEvent } from "react";
import { useApplicationServices } from "@/services";
import { mergeClassNames } from "@/lib/class-names";
import { Button, FormField, Input, ModalDialog } from "@/ui";
import { importSourceFromText, type ImportSource, type ImportTarget } from "./import-result";
import { errorMessage } from "@/lib/errors";

/** The largest file a drop reads into the page. */
export const IMPORT_DROP_LIMIT_BYTES = 64 * 1024 * 1024;
export const DROP_TOO_LARGE = "The import source exceeds the 64 MiB safety limit.";
export const DROP_UNREADABLE = "The selected import file could not be read.";

export interface ImportSourceDialogProps {
  target?: ImportTarget;
  onImport(source: ImportSource): Promise<unknown>;
  onClose(): void;
}

const carriesFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes("Files");

/** A dropped file's own path on disk, when the shell gives the page one. */
function nativePath(file: File): string | null {
  const path = (file as File & { path?: unknown }).path;
  return typeof path === "string" && path !== "" ? path : null;
}

export function ImportSourceDialog({ target = "workspace", onImport, onClose }: ImportSourceDialogProps) {
  const { importDialog } = useApplicationServices();
  const [text, setText] = useState("");
  const [chosen, setChosen] = useState<ImportSource | null>(null);
  const [dragging, setDragging] = useState(false);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  const environment = target === "environment";

  const choose = async (directory: boolean) => {
    if (running) return;
    try {
      const path = await importDialog.choosePath(directory);
      if (path === null) return;
      setText(path);
      setChosen(directory ? { kind: "directory", path } : { kind: "file", path });
      setError("");
    } catch (failure) {
      setError(errorMessage(failure, String(failure)));
    }
  };

  const drop = async (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setDragging(false);
    const file = event.dataTransfer.files[0];
    if (!file || running) return;
    if (file.size > IMPORT_DROP_LIMIT_BYTES) {
      setError(DROP_TOO_LARGE);
      return;
    }
    const path = nativePath(file);
    if (path !== null) {
      setText(path);
      setChosen({ kind: "file", path });
      setError("");
      return;
    }
    try {
      const content = await file.text();
      setText(file.name);
      setChosen({ kind: "text", name: file.name, content });
      setError("");
    } catch {
      setError(DROP_UNREADABLE);
    }
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running || text.trim() === "") return;
    setRunning(true);
    setError("");
    try {
      await onImport(chosen ?? importSourceFromText(text));
      // On success the owner closes the dialog; until then it stays busy.
    } catch (failure) {
      setError(errorMessage(failure, String(failure)));
      setRunning(false);
    }
  };

  return (
    <ModalDialog
      title={environment ? "Import environment" : "Import workspace"}
      onClose={() => {
        if (!running) onClose();
      }}
    >
      <form className="space-y-ui-4 p-ui-5" onSubmit={(event) => void submit(event)}>
        <div
          data-dragging={dragging}
          onDragEnter={(event) => {
            if (carriesFiles(event)) setDragging(true);
          }}
          onDragOver={(event) => {
            if (!carriesFiles(event)) return;
            event.preventDefault();
            setDragging(true);
          }}
          onDragLeave={(event) => {
            const next = event.relatedTarget;
            if (!(next instanceof Node) || !event.currentTarget.contains(next)) setDragging(false);
          }}
          onDrop={(event) => void drop(event)}
          className={mergeClassNames(
            "flex flex-col items-center gap-ui-2 rounded-ui-lg border border-dashed border-border p-ui-4",
            dragging && "border-action-brand bg-yorl-highlight",
          )}
        >
          <button
            type="button"
            aria-label="Choose import file"
            disabled={running}
            onClick={() => void choose(false)}
            className="ui-focus-ring flex flex-col items-center gap-ui-1 rounded-ui-md p-ui-2 text-ui-sm text-content-secondary hover:text-content-primary"
          >
            <Upload aria-hidden="true" className="size-ui-5" />
            <span>Choose a file or drag it here</span>
            <span className="text-ui-xs text-content-tertiary">
              {environment ? "Postman environment JSON" : "OpenAPI 3.x or Postman Collection v2.0/v2.1"}
            </span>
          </button>
          {!environment && (
            <Button type="button" variant="ghost" size="sm" disabled={running} onClick={() => void choose(true)}>
              <FolderOpen aria-hidden="true" className="size-ui-4" />
              Choose folder instead
            </Button>
          )}
        </div>
        <FormField shape="label" label="File path or URL" className="gap-ui-2">
          <Input
            aria-label="File path or URL"
            autoFocus
            spellCheck={false}
            autoComplete="off"
            className="ui-focus-ring font-code"
            placeholder={
              environment
                ? "/path/to/environment.postman_environment.json"
                : "/path/to/collection.postman_collection.json"
            }
            value={text}
            onChange={(event) => {
              setText(event.target.value);
              setChosen(null);
              setError("");
            }}
          />
        </FormField>
        {error !== "" && (
          <p role="alert" className="rounded-ui-md border border-accent-red p-ui-2 text-ui-sm text-accent-red">
            {error}
          </p>
        )}
        <Button type="submit" variant="brand" className="w-full" disabled={running || text.trim() === ""}>
          {running ? "Importing…" : "Import"}
        </Button>
      </form>
    </ModalDialog>
  );
}
