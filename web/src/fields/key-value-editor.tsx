// The one editor of key-value lists: query and path parameters, headers, form fields.
import { GripVertical, Lock, Trash2 } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Button, Checkbox, RevealButton, Select } from "@/ui";
import { BodyFileChooser } from "./body-file-chooser";
import { KeyField } from "./key-field";
import type { KeyValueEditorProps } from "./key-value-editor-props";
import {
  addDroppedFiles,
  changeRow,
  deleteRow,
  isEmptyRow,
  isReorderable,
  swapRows,
  type EditorRow,
} from "./key-value-rows";
import { TemplateInput } from "./template-input";
import { usePendingText } from "./use-pending-text";

export type { KeyValueEditorProps } from "./key-value-editor-props";

const FIELD_TYPES = [
  { value: "text", label: "Text" },
  { value: "file", label: "File" },
];

export function KeyValueEditor<R extends EditorRow>(props: KeyValueEditorProps<R>) {
  const {
    entries,
    onEntriesChange,
    createEmptyEntry,
    keyLabel,
    title,
    multipart = false,
    fillHeight = false,
    onReadOnlyEnabledChange,
  } = props;
  const keyRefs = useRef(new Map<string, HTMLInputElement>());
  const [dragged, setDragged] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);

  const change = (id: string, patch: Partial<R>) => {
    const result = changeRow(entries, id, patch, createEmptyEntry);
    if (result.kind === "rows") onEntriesChange(result.rows);
    else if (result.kind === "read-only-enabled") onReadOnlyEnabledChange?.(result.row, result.enabled);
  };

  const focusKeyAfter = (id: string) => {
    const index = entries.findIndex((row) => row.id === id);
    const next = entries[index + 1];
    if (next) keyRefs.current.get(next.id)?.focus();
  };

  // While a row is dragged the whole document listens, so the row under the pointer is found
  // also when the pointer is over one of its inputs.
  useEffect(() => {
    if (dragged === null) return;
    const over = (event: globalThis.DragEvent) => {
      const element = (event.target as Element | null)?.closest?.("[data-row-id]");
      const id = element?.getAttribute("data-row-id") ?? null;
      const target = id === null ? undefined : entries.find((row) => row.id === id);
      const accepted = target !== undefined && id !== dragged && isReorderable(target);
      setDropTarget(accepted ? id : null);
      if (accepted) event.preventDefault();
    };
    const end = () => {
      setDragged(null);
      setDropTarget(null);
    };
    document.addEventListener("dragover", over);
    document.addEventListener("dragend", end);
    return () => {
      document.removeEventListener("dragover", over);
      document.removeEventListener("dragend", end);
    };
  }, [dragged, entries]);

  const onDrop = (event: DragEvent<HTMLElement>) => {
    if (dragged !== null) {
      event.preventDefault();
      if (dropTarget !== null) {
        const swapped = swapRows(entries, dragged, dropTarget, createEmptyEntry);
        if (swapped) onEntriesChange(swapped);
      }
      setDragged(null);
      setDropTarget(null);
      return;
    }
    if (multipart && event.dataTransfer.files.length > 0) {
      event.preventDefault();
      onEntriesChange(addDroppedFiles(entries, [...event.dataTransfer.files], createEmptyEntry));
    }
  };

  return (
    <section
      aria-label={title ?? `${keyLabel}s`}
      className={mergeClassNames("flex min-h-0 flex-col gap-ui-1", fillHeight && "h-full overflow-auto")}
      onDragOver={(event) => {
        if (multipart && dragged === null && event.dataTransfer.types.includes("Files")) event.preventDefault();
      }}
      onDrop={onDrop}
    >
      {title && <h3 className="px-ui-1 text-ui-xs font-medium text-content-tertiary">{title}</h3>}
      {props.children}
      {entries.map((row) => (
        <KeyValueRowView
          key={row.id}
          row={row}
          props={props}
          highlighted={dropTarget === row.id}
          keyRef={(element) => {
            if (element) keyRefs.current.set(row.id, element);
            else keyRefs.current.delete(row.id);
          }}
          onChange={(patch) => change(row.id, patch)}
          onDelete={() => onEntriesChange(deleteRow(entries, row.id, createEmptyEntry))}
          onDragStart={() => setDragged(row.id)}
          onValueEnter={() => focusKeyAfter(row.id)}
        />
      ))}
    </section>
  );
}

interface RowViewProps<R extends EditorRow> {
  row: R;
  props: KeyValueEditorProps<R>;
  highlighted: boolean;
  keyRef: (element: HTMLInputElement | null) => void;
  onChange: (patch: Partial<R>) => void;
  onDelete: () => void;
  onDragStart: () => void;
  onValueEnter: () => void;
}

function KeyValueRowView<R extends EditorRow>({
  row,
  props,
  highlighted,
  keyRef,
  onChange,
  onDelete,
  onDragStart,
  onValueEnter,
}: RowViewProps<R>) {
  const { keyLabel, multipart = false, valueFont = "ui" } = props;
  const [revealed, setRevealed] = useState(false);
  const empty = isEmptyRow(row);
  const named = row.key === "" ? keyLabel : row.key;
  const valueRef = useRef<HTMLInputElement>(null);
  const typedValue = usePendingText(row.value, (value) => onChange({ value } as Partial<R>), props.holdTyping === true);
  const canSwitch = !empty && (!row.readOnly || props.onReadOnlyEnabledChange !== undefined);

  return (
    <div
      data-row-id={row.id}
      data-drop-target={highlighted || undefined}
      className={mergeClassNames(
        "relative flex items-center gap-ui-1 rounded-ui-md px-ui-1",
        highlighted && "bg-yorl-highlight ring-1 ring-action-brand",
      )}
    >
      <Checkbox
        checked={row.enabled}
        onCheckedChange={(enabled) => onChange({ enabled } as Partial<R>)}
        label={`Include ${named}`}
        hideLabel
        disabled={!canSwitch}
      />
      {row.badge && <span className="rounded-ui-sm bg-yorl-highlight px-ui-1 text-ui-2xs">{row.badge}</span>}
      <KeyField row={row} props={props} keyRef={keyRef} valueRef={valueRef} onChange={onChange} />
      {multipart && (
        <Select
          label={`Field type of ${named}`}
          value={row.fieldType ?? "text"}
          options={FIELD_TYPES}
          onValueChange={(type) =>
            onChange({
              fieldType: type as "text" | "file",
              contentType: undefined,
              ...(type === "text" ? { attachment: null } : {}),
            } as Partial<R>)
          }
        />
      )}
      <div className="flex min-w-0 flex-1 items-center gap-ui-1">
        {multipart && row.fieldType === "file" ? (
          <BodyFileChooser
            compact
            file={row.attachment ?? null}
            label={row.key === "" ? "Choose field file" : `Choose file for ${row.key}`}
            onFileChange={(file) =>
              onChange({
                attachment: file,
                key: row.key === "" && file ? file.name : row.key,
                contentType: file ? file.type || "application/octet-stream" : undefined,
              } as Partial<R>)
            }
          />
        ) : (
          <TemplateInput
            ref={valueRef}
            value={typedValue.text}
            onValueChange={typedValue.change}
            onBlur={typedValue.onBlur}
            aria-label={row.key === "" ? `${keyLabel} value` : `Value for ${row.key}`}
            placeholder={props.valuePlaceholder}
            readOnly={row.readOnly}
            masked={row.secret === true && !revealed}
            code={valueFont === "code"}
            onKeyDown={(event) => {
              typedValue.onKeyDown(event);
              if (event.key === "Enter") {
                event.preventDefault();
                onValueEnter();
              }
            }}
          />
        )}
        {row.secret && (
          <RevealButton revealed={revealed} onToggle={() => setRevealed((current) => !current)} what={named} />
        )}
      </div>
      {props.scopeOptions && row.scope !== undefined && (
        <Select
          label={props.scopeLabel?.(row) ?? `Scope for ${named}`}
          value={row.scope}
          options={props.scopeOptions}
          onValueChange={(scope) => onChange({ scope } as Partial<R>)}
        />
      )}
      {row.readOnly ? (
        !row.hideReadOnlyIndicator && (
          <span title={row.readOnlyReason} className="flex size-control-sm items-center justify-center">
            <Lock aria-label={row.readOnlyReason ?? "Read-only"} className="size-ui-3 text-content-tertiary" />
          </span>
        )
      ) : !empty && row.deletable !== false ? (
        <>
          <span
            draggable
            role="button"
            tabIndex={-1}
            aria-label="Reorder entry"
            onDragStart={(event) => {
              event.dataTransfer.effectAllowed = "move";
              event.dataTransfer.setData("text/plain", row.id);
              onDragStart();
            }}
            className="flex size-control-sm cursor-grab items-center justify-center text-content-tertiary"
          >
            <GripVertical aria-hidden="true" className="size-ui-3" />
          </span>
          <Button type="button" variant="ghost" size="icon" aria-label={`Delete ${named}`} onClick={onDelete}>
            <Trash2 aria-hidden="true" className="size-ui-3" />
          </Button>
        </>
      ) : (
        <span className="w-control-sm" />
      )}
    </div>
  );
}
