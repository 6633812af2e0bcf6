import { useState, type FormEvent } from "react";
import { mergeClassNames } from "@/lib/class-names";
import { Button } from "./button";
import { FormField } from "./form-field";
import { Input } from "./input";
import { ModalDialog } from "./modal-dialog";

export interface NamePromptDialogProps {
  title: string;
  label: string;
  initial: string;
  /** A message for an invalid name, or null. Only asked about non-empty trimmed text. */
  validate?: (trimmed: string) => string | null;
  onSave: (trimmed: string) => void;
  onClose: () => void;
  className?: string;
}

export function NamePromptDialog({
  title,
  label,
  initial,
  validate,
  onSave,
  onClose,
  className,
}: NamePromptDialogProps) {
  const [text, setText] = useState(initial);
  const trimmed = text.trim();
  const error = trimmed !== "" && validate ? validate(trimmed) : null;
  const canSave = trimmed !== "" && !error;

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (canSave) onSave(trimmed);
  };

  return (
    <ModalDialog title={title} onClose={onClose} className={mergeClassNames("w-ui-name-dialog", className)}>
      <form className="space-y-ui-4 p-ui-5" onSubmit={submit}>
        <FormField shape="label" label={label} className="gap-ui-2">
          <Input
            className="ui-focus-ring"
            aria-label={label}
            aria-invalid={error ? true : undefined}
            autoFocus
            required
            maxLength={160}
            value={text}
            onChange={(event) => setText(event.target.value)}
            onFocus={(event) => event.currentTarget.select()}
          />
        </FormField>
        {error && (
          <p role="alert" className="text-ui-sm text-accent-red">
            {error}
          </p>
        )}
        <div className="flex justify-end gap-ui-2">
          <Button type="button" variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" variant="brand" disabled={!canSave}>
            Save
          </Button>
        </div>
      </form>
    </ModalDialog>
  );
}
