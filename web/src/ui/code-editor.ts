// What the kit's code editors share: the theme, the highlighting, the fold gutter, the compact
// setup and the grammars fetched on first use. Only modules that are themselves fetched on
// first use import this file: CodeMirror is a large part of the interface, the window's first
// screen shows no editor, and a module of the start script that imported this would carry the
// whole editor into it. The kit's index names the editors through deferred views instead.
export {
  CODE_EDITOR_THEME,
  CODE_FOLD_GUTTER,
  CODE_HIGHLIGHT_STYLE,
  COMPACT_BASIC_SETUP,
  COMPACT_EDITOR_THEME,
} from "./code-editor-theme";
export { loadCodeLanguage, useCodeLanguage, type LoadableLanguage } from "./code-languages";
