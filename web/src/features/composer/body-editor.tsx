// The request body: format tabs, the JSON/XML/text code editor (fetched on first use, see
// ./deferred), the form editors, the file chooser, and a footer that says what would be sent.
import { Check } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { flushPendingEdits } from "@/lib/pending-edits";
import {
  activeFormRows,
  bodyBlob,
  bodyContentType,
  bodyDiagnostics,
  bodyProblem,
  loadedXmlLibrary,
  loadXmlLibrary,
  prettifyBody,
  switchBodyType,
  switchConverts,
} from "@/engine";
import { useXmlLibrary } from "@/features/responses";
import { formatBytes } from "@/lib/format-bytes";
import { BODY_TYPE_OPTIONS, type BodyType, type FormRow, type RequestBody } from "@/model/request-defaults";
import { createEmptyRow } from "@/model/request-rows";
import { Button, Checkbox } from "@/ui";
import type { BodyCodeEditorHandle } from "./body-code-editor";
import { BodyFileChooser, KeyValueEditor } from "@/fields";
import { BodyCodeEditor } from "./deferred";

export interface BodyEditorProps {
  body: RequestBody;
  onBodyChange: (body: RequestBody) => void;
}

type TextType = "json" | "xml" | "text";
const isTextType = (type: BodyType): type is TextType => type === "json" || type === "xml" || type === "text";
const labelOf = (type: BodyType) => BODY_TYPE_OPTIONS.find((option) => option.value === type)?.label ?? type;

/** The footer's verdict; an XML body has none until the XML library that checks it is here. */
function textStatus(body: RequestBody, type: BodyType, xmlReady: boolean): { status: string; detail: string } {
  if (type === "none") return { status: "No body", detail: "" };
  const label = labelOf(type);
  if (!xmlReady) return { status: "", detail: `${label} · UTF-8` };
  const problem = bodyProblem(body);
  if (problem !== null) {
    const first = isTextType(type) ? bodyDiagnostics(type, body[type])[0] : undefined;
    return {
      status: `Invalid ${label}`,
      detail: first ? `Ln ${first.line}, Col ${first.column} · ${problem}` : problem,
    };
  }
  const rows = activeFormRows(body);
  const blank =
    (isTextType(type) && body[type].trim() === "") ||
    (type === "binary" && !body.binary) ||
    ((type === "form-data" || type === "url-encoded") && rows.length === 0);
  const status = blank ? "Empty body" : type === "json" || type === "xml" ? `Valid ${label}` : "Ready";
  let detail = "";
  if (isTextType(type)) detail = `${label} · UTF-8`;
  else if (type === "form-data") {
    const files = rows.filter((row) => row.fieldType === "file").length;
    detail = `${rows.length - files} fields · ${files} files`;
  } else if (type === "binary") detail = body.binary?.mimeType ?? "";
  return { status, detail };
}

/** The body formats as tabs, moved between with the arrow keys, Home and End. */
function BodyTypeTabs({ type, onSelect }: { type: BodyType; onSelect(target: BodyType): void }) {
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);
  const onTabKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const count = BODY_TYPE_OPTIONS.length;
    const target =
      event.key === "ArrowRight"
        ? (index + 1) % count
        : event.key === "ArrowLeft"
          ? (index - 1 + count) % count
          : event.key === "Home"
            ? 0
            : event.key === "End"
              ? count - 1
              : -1;
    if (target < 0) return;
    event.preventDefault();
    tabs.current[target]?.focus();
    onSelect(BODY_TYPE_OPTIONS[target]!.value);
  };
  return (
    <div role="tablist" aria-label="Body format" className="flex gap-ui-1 rounded-ui-md bg-yorl-surface p-ui-1">
      {BODY_TYPE_OPTIONS.map((option, index) => (
        <button
          key={option.value}
          ref={(element) => {
            tabs.current[index] = element;
          }}
          type="button"
          role="tab"
          aria-selected={option.value === type}
          tabIndex={option.value === type ? 0 : -1}
          onClick={() => onSelect(option.value)}
          onKeyDown={(event) => onTabKeyDown(event, index)}
          className={mergeClassNames(
            "ui-focus-ring flex items-center gap-ui-1 rounded-ui-sm px-ui-2 py-ui-1 text-ui-sm",
            option.value === type ? "bg-yorl-highlight text-action-brand" : "text-content-tertiary",
          )}
        >
          {option.value === type && <Check aria-hidden="true" className="size-ui-3" />}
          {option.label}
        </button>
      ))}
    </div>
  );
}

type Notice = { text: string; tone: "warning" | "success" } | null;

interface LatestBody {
  body: RequestBody;
  onBodyChange: (body: RequestBody) => void;
}

/** The body as the editor shows it, for a control that acts on it: what it still held is written first. */
function currentBody(latest: RefObject<LatestBody>): LatestBody {
  flushPendingEdits();
  return latest.current;
}

/**
 * Switching the body's type, with the notice it leaves. A conversion between JSON and XML that
 * finds the XML library not here yet waits for it, then converts the body as it is by then; a
 * library that cannot be fetched is told by the conversion's own notice.
 */
function useBodySwitch(latest: RefObject<LatestBody>, setNotice: (notice: Notice) => void) {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const switchTo = (from: RequestBody, change: (body: RequestBody) => void, target: BodyType) => {
    const result = switchBodyType(from, target);
    change(result.body);
    if (result.notice) setNotice({ text: result.notice, tone: "warning" });
    else if (result.conversion === "converted")
      setNotice({ text: `Converted ${labelOf(from.type)} → ${labelOf(target)}.`, tone: "success" });
    else if (result.conversion === "cleared")
      setNotice({ text: `Synced empty ${labelOf(from.type)} → ${labelOf(target)}.`, tone: "success" });
    else setNotice(null);
  };

  return (target: BodyType) => {
    const { body, onBodyChange } = currentBody(latest);
    const source = body.type;
    if (target === source) return;
    if (!switchConverts(body, target) || loadedXmlLibrary()) {
      switchTo(body, onBodyChange, target);
      return;
    }
    // Dropped safely: it never rejects, a failed fetch falls through to the conversion's notice.
    void loadXmlLibrary()
      .catch(() => undefined)
      .then(() => {
        const current = latest.current;
        if (mounted.current && current.body.type === source) switchTo(current.body, current.onBodyChange, target);
      });
  };
}

export function BodyEditor({ body, onBodyChange }: BodyEditorProps) {
  const [notice, setNotice] = useState<Notice>(null);
  const editor = useRef<BodyCodeEditorHandle>(null);
  const type = body.type;
  // The XML checks answer once the XML library is here; a JSON body fetches it too, so that
  // switching to XML converts at once. The code editor arrives with the library (./deferred).
  const xml = useXmlLibrary(type === "xml" || type === "json");
  const xmlReady = type !== "xml" || xml === "ready";
  const latest = useRef<LatestBody>({ body, onBodyChange });
  latest.current = { body, onBodyChange };
  const select = useBodySwitch(latest, setNotice);
  const changeCurrent = (change: (current: RequestBody) => RequestBody) => {
    const current = currentBody(latest);
    current.onBodyChange(change(current.body));
  };

  const { status, detail } = textStatus(body, type, xmlReady);
  const blob = bodyBlob(body);
  const contentType = bodyContentType(body);
  const problems = isTextType(type) && xmlReady ? bodyDiagnostics(type, body[type]) : [];
  const selectFirstProblem = () => {
    const shown = currentBody(latest).body;
    const first = isTextType(shown.type) ? bodyDiagnostics(shown.type, shown[shown.type])[0] : undefined;
    if (first) editor.current?.select(first.from, first.to);
  };

  return (
    <section aria-label="Request body" className="flex min-h-0 flex-1 flex-col gap-ui-2">
      <div className="flex flex-wrap items-center gap-ui-2">
        <BodyTypeTabs type={type} onSelect={select} />
        {(type === "json" || type === "xml") && (
          <>
            <span title="When enabled, switching JSON/XML converts the current document and replaces the target draft. Disable it to keep separate drafts.">
              <Checkbox
                checked={body.autoConvert}
                onCheckedChange={(autoConvert) => changeCurrent((current) => ({ ...current, autoConvert }))}
                label="Auto-convert JSON ↔ XML"
              />
            </span>
            <Button
              type="button"
              variant="secondary"
              size="sm"
              disabled={!xmlReady || body[type].trim() === "" || problems.length > 0}
              onClick={() =>
                changeCurrent((current) =>
                  current.type === "json" || current.type === "xml"
                    ? { ...current, [current.type]: prettifyBody(current.type, current[current.type]) }
                    : current,
                )
              }
            >
              Format {type.toUpperCase()}
            </Button>
          </>
        )}
        {contentType !== undefined && (
          <span
            title={`${contentType} · set automatically in Headers`}
            className="rounded-ui-sm bg-yorl-highlight px-ui-2 py-ui-1 font-code text-ui-2xs text-content-secondary"
          >
            {contentType.split(";", 1)[0]}
          </span>
        )}
      </div>
      <div className="flex min-h-0 flex-1 flex-col">
        {isTextType(type) ? (
          <BodyCodeEditor
            handle={editor}
            type={type}
            value={body[type]}
            onChange={(value) => {
              setNotice(null);
              onBodyChange({ ...body, [type]: value });
            }}
          />
        ) : type === "form-data" ? (
          <KeyValueEditor<FormRow>
            holdTyping
            multipart
            entries={body.formData}
            onEntriesChange={(formData) => onBodyChange({ ...body, formData })}
            createEmptyEntry={(rows) => createEmptyRow(rows, "form-data")}
            keyLabel="form-data field"
            keyPlaceholder="name"
            valuePlaceholder="value"
            keyTextClassName="text-syntax-property"
          />
        ) : type === "url-encoded" ? (
          <KeyValueEditor<FormRow>
            holdTyping
            entries={body.urlEncoded}
            onEntriesChange={(urlEncoded) => onBodyChange({ ...body, urlEncoded })}
            createEmptyEntry={(rows) => createEmptyRow(rows, "url-encoded")}
            keyLabel="URL encoded field"
            title="URL encoded fields"
            keyPlaceholder="name"
            valuePlaceholder="value"
            keyTextClassName="text-syntax-property"
          />
        ) : type === "binary" ? (
          <BodyFileChooser
            file={body.binary?.file ?? null}
            onFileChange={(file) =>
              onBodyChange({
                ...body,
                binary: file
                  ? { file, name: file.name, size: file.size, mimeType: file.type || "application/octet-stream" }
                  : null,
              })
            }
          />
        ) : (
          <p className="p-ui-4 text-ui-sm text-content-tertiary">No body</p>
        )}
      </div>
      <footer className="flex items-center gap-ui-3 text-ui-xs text-content-tertiary" data-testid="body-status">
        {status.startsWith("Invalid") ? (
          <button type="button" className="text-accent-red underline" onClick={selectFirstProblem}>
            {status}
          </button>
        ) : (
          <span>{status}</span>
        )}
        {detail !== "" && <span>{detail}</span>}
        <span className="ml-auto flex items-center gap-ui-3">
          {isTextType(type) && <span>Lines: {body[type].split("\n").length}</span>}
          {notice && (
            <span role="status" className={notice.tone === "warning" ? "text-accent-yellow" : "text-status-success"}>
              {notice.text}
            </span>
          )}
          <span>Size: {formatBytes(blob?.size ?? 0)}</span>
        </span>
      </footer>
    </section>
  );
}
