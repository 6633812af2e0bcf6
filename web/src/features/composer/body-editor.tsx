// The request body: format tabs, the JSON/XML/text code editor with lint and completion, the form
// editors, the file chooser, and a footer that says what would be sent.
import { autocompletion, completeFromList, type CompletionContext } from "@codemirror/autocomplete";
import { linter, type Diagnostic as LintDiagnostic } from "@codemirror/lint";
import { EditorSelection } from "@codemirror/state";
import { EditorView, type ViewUpdate } from "@codemirror/view";
import CodeMirror, { type ReactCodeMirrorRef } from "@uiw/react-codemirror";
import { Check } from "lucide-react";
import { useMemo, useRef, useState, type KeyboardEvent } from "react";
import { mergeClassNames } from "@/lib/class-names";
import {
  activeFormRows,
  bodyBlob,
  bodyContentType,
  bodyDiagnostics,
  bodyProblem,
  prettifyBody,
  switchBodyType,
} from "@/features/requests";
import { BODY_TYPE_OPTIONS, type BodyType, type FormRow, type RequestBody } from "@/model/request-defaults";
import { formatBytes } from "@/features/requests";
import { createEmptyRow } from "@/features/requests";
import { Button, Checkbox, CODE_EDITOR_THEME, CODE_HIGHLIGHT_STYLE, useCodeLanguage } from "@/ui";
import { BodyFileChooser } from "./body-file-chooser";
import { leaveSendShortcutToWorkbench } from "./editor-keys";
import { KeyValueEditor } from "./key-value-editor";

export interface BodyEditorProps {
  body: RequestBody;
  onBodyChange: (body: RequestBody) => void;
  /** Names offered when typing {{ in the editor. */
  variableNames?: readonly string[];
}

type TextType = "json" | "xml" | "text";
const isTextType = (type: BodyType): type is TextType => type === "json" || type === "xml" || type === "text";
const labelOf = (type: BodyType) => BODY_TYPE_OPTIONS.find((option) => option.value === type)?.label ?? type;

function variableCompletion(names: readonly string[]) {
  return (context: CompletionContext) => {
    const before = context.matchBefore(/\{\{[^{}]*$/);
    if (!before) return null;
    return {
      from: before.from + 2,
      options: names.map((name) => ({ label: name, apply: `${name}}}`, type: "variable" })),
    };
  };
}

function wordsOf(context: CompletionContext) {
  const word = context.matchBefore(/\w+/);
  if (!word || word.from === word.to) return null;
  const words = new Set(context.state.doc.toString().match(/\w{3,}/g) ?? []);
  words.delete(word.text);
  return { from: word.from, options: [...words].map((label) => ({ label, type: "text" })) };
}

function textStatus(body: RequestBody, type: BodyType): { status: string; detail: string } {
  if (type === "none") return { status: "No body", detail: "" };
  const problem = bodyProblem(body);
  const label = labelOf(type);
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

/** The editor extensions of a text body: its language, completion of variables and words, and its lint. */
function useBodyExtensions(type: BodyType, variableNames: BodyEditorProps["variableNames"]) {
  const language = useCodeLanguage(type === "json" || type === "xml" ? type : null);
  return useMemo(() => {
    if (!isTextType(type)) return [];
    const sources = [
      ...(variableNames ? [variableCompletion(variableNames)] : []),
      type === "json" ? completeFromList(["true", "false", "null"]) : wordsOf,
    ];
    return [
      language,
      CODE_HIGHLIGHT_STYLE,
      leaveSendShortcutToWorkbench,
      EditorView.lineWrapping,
      EditorView.contentAttributes.of({ "aria-label": `${type.toUpperCase()} request body` }),
      autocompletion({ override: sources }),
      linter(
        (view): LintDiagnostic[] =>
          bodyDiagnostics(type, view.state.doc.toString()).map(({ from, to, message }) => ({
            from,
            to,
            message,
            severity: "error",
          })),
        { delay: 250 },
      ),
    ];
  }, [type, variableNames, language]);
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

export function BodyEditor({ body, onBodyChange, variableNames }: BodyEditorProps) {
  const [notice, setNotice] = useState<{ text: string; tone: "warning" | "success" } | null>(null);
  const editor = useRef<ReactCodeMirrorRef>(null);
  const type = body.type;

  const select = (target: BodyType) => {
    if (target === type) return;
    const result = switchBodyType(body, target);
    onBodyChange(result.body);
    if (result.notice) setNotice({ text: result.notice, tone: "warning" });
    else if (result.conversion === "converted")
      setNotice({ text: `Converted ${labelOf(type)} → ${labelOf(target)}.`, tone: "success" });
    else if (result.conversion === "cleared")
      setNotice({ text: `Synced empty ${labelOf(type)} → ${labelOf(target)}.`, tone: "success" });
    else setNotice(null);
  };

  const extensions = useBodyExtensions(type, variableNames);

  const { status, detail } = textStatus(body, type);
  const blob = bodyBlob(body);
  const contentType = bodyContentType(body);
  const selectFirstProblem = () => {
    const view = editor.current?.view;
    const first = isTextType(type) ? bodyDiagnostics(type, body[type])[0] : undefined;
    if (!view || !first) return;
    view.dispatch({ selection: EditorSelection.range(first.from, first.to), scrollIntoView: true });
    view.focus();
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
                onCheckedChange={(autoConvert) => onBodyChange({ ...body, autoConvert })}
                label="Auto-convert JSON ↔ XML"
              />
            </span>
            <Button
              type="button"
              variant="secondary"
              size="sm"
              disabled={body[type].trim() === "" || bodyDiagnostics(type, body[type]).length > 0}
              onClick={() => onBodyChange({ ...body, [type]: prettifyBody(type, body[type]) })}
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
          <CodeMirror
            ref={editor}
            className="min-h-0 flex-1 overflow-hidden rounded-ui-lg border border-border-subtle"
            value={body[type]}
            theme={CODE_EDITOR_THEME}
            basicSetup={{ lineNumbers: true, highlightActiveLine: true, foldGutter: true, autocompletion: false }}
            extensions={extensions}
            onChange={(value: string, _update: ViewUpdate) => {
              setNotice(null);
              onBodyChange({ ...body, [type]: value });
            }}
          />
        ) : type === "form-data" ? (
          <KeyValueEditor<FormRow>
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
