// Choosing one file for a binary body or a form-data file field, by button or by drop.
import { Upload, X } from "lucide-react";
import { useId, useRef, useState } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Button } from "@/ui";

export interface BodyFileChooserProps {
  file: File | null;
  onFileChange: (file: File | null) => void;
  compact?: boolean;
  dense?: boolean;
  label?: string;
  muted?: boolean;
}

/** Bytes below 1,024, then kilobytes with one decimal. */
export function fileSizeLabel(size: number): string {
  return size < 1024 ? `${size} B` : `${(size / 1024).toFixed(1)} KB`;
}

export function BodyFileChooser({
  file,
  onFileChange,
  compact = false,
  dense = false,
  label = "Choose body file",
  muted = false,
}: BodyFileChooserProps) {
  const inputId = useId();
  const input = useRef<HTMLInputElement>(null);
  const [dragging, setDragging] = useState(false);
  const buttonText = file
    ? compact
      ? "Replace"
      : file.name
    : compact
      ? "Choose file…"
      : "Drop a file here or choose one";
  return (
    <div
      data-dragging={dragging || undefined}
      onDragOver={(event) => {
        if (!event.dataTransfer.types.includes("Files")) return;
        event.preventDefault();
        event.stopPropagation();
        setDragging(true);
      }}
      onDragLeave={() => setDragging(false)}
      onDrop={(event) => {
        const dropped = event.dataTransfer.files[0];
        setDragging(false);
        if (!dropped) return;
        event.preventDefault();
        event.stopPropagation();
        onFileChange(dropped);
      }}
      className={mergeClassNames(
        "flex min-w-0 items-center gap-ui-2 rounded-ui-md border border-dashed",
        dragging ? "border-action-brand bg-action-brand-surface" : "border-border-subtle",
        compact ? "px-ui-1" : dense ? "p-ui-2" : "flex-col justify-center p-ui-6",
        muted && "opacity-ui-inactive",
      )}
    >
      <label htmlFor={inputId} className="sr-only">
        {label}
      </label>
      <input
        id={inputId}
        ref={input}
        type="file"
        className="sr-only"
        tabIndex={-1}
        onChange={(event) => {
          const chosen = event.target.files?.[0] ?? null;
          // Reset, so that choosing the same file again fires a change as well.
          event.target.value = "";
          if (chosen) onFileChange(chosen);
        }}
      />
      {compact && file && <span className="truncate text-ui-sm">{file.name}</span>}
      <Button
        type="button"
        variant="secondary"
        size="sm"
        aria-label={file ? `Replace ${file.name}` : label}
        onClick={() => input.current?.click()}
      >
        {!compact && <Upload aria-hidden="true" className="size-ui-3" />}
        {buttonText}
      </Button>
      {file && <span className="text-ui-xs text-content-tertiary">{fileSizeLabel(file.size)}</span>}
      {file && !compact && (
        <Button type="button" variant="ghost" size="sm" onClick={() => onFileChange(null)}>
          <X aria-hidden="true" className="size-ui-3" />
          Remove file
        </Button>
      )}
    </div>
  );
}
