import type { ReactNode } from "react";
import type { EditorRow } from "./key-value-rows";

export interface KeyValueEditorProps<R extends EditorRow> {
  entries: readonly R[];
  onEntriesChange: (entries: R[]) => void;
  createEmptyEntry: (entries: readonly R[]) => R;
  keyLabel: string;
  title?: string;
  keyPlaceholder?: string;
  valuePlaceholder?: string;
  keyTextClassName?: string;
  keySuggestions?: readonly string[];
  isKeyValid?: (key: string) => boolean;
  validationMessage?: string;
  valueFont?: "ui" | "code";
  fillHeight?: boolean;
  multipart?: boolean;
  onReadOnlyEnabledChange?: (row: R, enabled: boolean) => void;
  scopeOptions?: ReadonlyArray<{ value: string; label: string }>;
  scopeLabel?: (row: R) => string;
  /**
   * Holds what is typed into a row's name or value until the typing pauses (./use-pending-text),
   * for a list whose every change redraws the whole window, as a request's lists do.
   */
  holdTyping?: boolean;
  /** Rows shown before the editable list (the header editor's groups). */
  children?: ReactNode;
}
