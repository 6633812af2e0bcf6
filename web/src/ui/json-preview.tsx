import { EditorView } from "@codemirror/view";
import CodeMirror from "@uiw/react-codemirror";
import { useMemo } from "react";
import { useCodeLanguage } from "./code-languages";

import {
  CODE_EDITOR_THEME,
  CODE_HIGHLIGHT_STYLE,
  COMPACT_BASIC_SETUP,
  COMPACT_EDITOR_THEME,
} from "./code-editor-theme";

export interface JsonPreviewProps {
  /** Any JSON-serialisable value. */
  value: unknown;
  label: string;
}

/** A read-only editor showing a value as pretty-printed JSON. */
export function JsonPreview({ value, label }: JsonPreviewProps) {
  const text = JSON.stringify(value, null, 2) ?? "";
  const json = useCodeLanguage("json");
  const extensions = useMemo(
    () => [
      json,
      CODE_HIGHLIGHT_STYLE,
      EditorView.lineWrapping,
      EditorView.contentAttributes.of({ "aria-label": label }),
    ],
    [json, label],
  );
  return (
    <CodeMirror
      className="ui-json-preview min-h-0 flex-1 overflow-hidden rounded-ui-lg"
      value={text}
      editable={false}
      readOnly
      theme={[CODE_EDITOR_THEME, COMPACT_EDITOR_THEME]}
      basicSetup={COMPACT_BASIC_SETUP}
      extensions={extensions}
    />
  );
}
