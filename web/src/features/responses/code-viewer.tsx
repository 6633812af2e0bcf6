// The read-only code view of response bodies and request messages. Its own search interface
// never shows: the response panel's find bar drives the search through `findQuery`.
import {
  closeSearchPanel,
  openSearchPanel,
  search,
  searchKeymap,
  SearchQuery,
  setSearchQuery,
} from "@codemirror/search";
import { EditorSelection, type Extension } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";
import CodeMirror, { type BasicSetupOptions } from "@uiw/react-codemirror";
import { useEffect, useMemo, useRef, useState } from "react";
import { CODE_EDITOR_THEME, CODE_FOLD_GUTTER, CODE_HIGHLIGHT_STYLE, useCodeLanguage } from "@/ui/code-editor";
import { CSV_LANGUAGE, NDJSON_LANGUAGE, YAML_LANGUAGE } from "./code-viewer-modes";

export type CodeLanguage = "json" | "xml" | "yaml" | "csv" | "ndjson" | "text";

export interface LineContextMenuEvent {
  lineNumber: number;
  text: string;
  x: number;
  y: number;
}

export interface CodeViewerProps {
  value: string;
  language?: CodeLanguage;
  ariaLabel?: string;
  onLineContextMenu?: (event: LineContextMenuEvent) => void;
  findQuery?: string;
  findMatchIndex?: number;
  onFindMatchCount?: (count: number) => void;
  className?: string;
}

const BASIC_SETUP: BasicSetupOptions = {
  lineNumbers: true,
  foldGutter: false,
  highlightActiveLine: false,
  highlightActiveLineGutter: false,
  syntaxHighlighting: false,
  searchKeymap: false,
};

/** The viewer's own stream modes; JSON and XML grammars are fetched on first use instead. */
function modeExtension(language: CodeLanguage): Extension {
  switch (language) {
    case "json":
    case "xml":
      return [];
    case "yaml":
      return YAML_LANGUAGE;
    case "csv":
      return CSV_LANGUAGE;
    case "ndjson":
      return NDJSON_LANGUAGE;
    case "text":
      return [];
  }
}

// The search panel is an empty element: opening it switches the match highlighting on.
const HIDDEN_SEARCH_PANEL = search({
  top: true,
  createPanel: () => {
    const dom = document.createElement("div");
    dom.className = "ui-hidden-search-panel";
    return { dom, top: true };
  },
});

/** Selects the match numbered `index` (wrapping both ways) and answers the number of matches. */
export function applyFind(view: EditorView, text: string, index: number): number {
  if (text === "") {
    view.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: "" })) });
    closeSearchPanel(view);
    return 0;
  }
  const query = new SearchQuery({ search: text, caseSensitive: false, regexp: false, literal: false });
  openSearchPanel(view);
  view.dispatch({ effects: setSearchQuery.of(query) });
  const matches: Array<{ from: number; to: number }> = [];
  const cursor = query.getCursor(view.state);
  for (let next = cursor.next(); !next.done; next = cursor.next()) matches.push(next.value);
  if (matches.length === 0) return 0;
  const selected = matches[((index % matches.length) + matches.length) % matches.length]!;
  view.dispatch({
    selection: EditorSelection.single(selected.from, selected.to),
    effects: EditorView.scrollIntoView(selected.from, { y: "center" }),
  });
  return matches.length;
}

export function CodeViewer({
  value,
  language = "text",
  ariaLabel = "Response body viewer",
  onLineContextMenu,
  findQuery = "",
  findMatchIndex = 0,
  onFindMatchCount,
  className,
}: CodeViewerProps) {
  const [view, setView] = useState<EditorView | null>(null);
  const contextMenu = useRef(onLineContextMenu);
  contextMenu.current = onLineContextMenu;
  const onCount = useRef(onFindMatchCount);
  onCount.current = onFindMatchCount;

  const grammar = useCodeLanguage(language === "json" || language === "xml" ? language : null);
  const extensions = useMemo(
    () => [
      grammar,
      modeExtension(language),
      CODE_HIGHLIGHT_STYLE,
      CODE_FOLD_GUTTER,
      EditorView.lineWrapping,
      HIDDEN_SEARCH_PANEL,
      keymap.of(searchKeymap),
      EditorView.contentAttributes.of({ "aria-label": ariaLabel }),
      EditorView.domEventHandlers({
        contextmenu(event, editor) {
          const report = contextMenu.current;
          if (!report) return false;
          const position = editor.posAtCoords({ x: event.clientX, y: event.clientY });
          if (position === null) return false;
          event.preventDefault();
          const line = editor.state.doc.lineAt(position);
          report({ lineNumber: line.number, text: line.text, x: event.clientX, y: event.clientY });
          return true;
        },
      }),
    ],
    [grammar, language, ariaLabel],
  );

  useEffect(() => {
    if (!view) return;
    onCount.current?.(applyFind(view, findQuery, findMatchIndex));
  }, [view, value, findQuery, findMatchIndex]);

  return (
    <CodeMirror
      className={className ?? "min-h-0 flex-1 overflow-hidden"}
      height="100%"
      value={value}
      editable={false}
      readOnly
      theme={CODE_EDITOR_THEME}
      basicSetup={BASIC_SETUP}
      extensions={extensions}
      onCreateEditor={setView}
    />
  );
}
