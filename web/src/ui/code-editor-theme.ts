import { foldGutter, HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { EditorView } from "@codemirror/view";
import { Prec } from "@codemirror/state";
import type { BasicSetupOptions } from "@uiw/react-codemirror";
import { tags } from "@lezer/highlight";

// Every colour, font, size and spacing of the editors is a design token, so the editors
// follow the interface's palette without copies of its values.
export const CODE_EDITOR_THEME = EditorView.theme(
  {
    "&": {
      backgroundColor: "var(--yorl-code-bg)",
      color: "var(--content-primary)",
      border: "none",
      fontSize: "var(--font-size-code)",
    },
    "&.cm-focused": { outline: "none", boxShadow: "none" },
    ".cm-scroller": {
      fontFamily: "var(--font-family-code)",
      lineHeight: "var(--line-height-code)",
      overflow: "auto",
      maxHeight: "none",
      padding: "0 var(--space-2) 0 0",
    },
    ".cm-content, .cm-gutter": { minHeight: "100%" },
    ".cm-content": {
      padding: "var(--space-3) 0 var(--space-6)",
      caretColor: "var(--content-primary)",
    },
    ".cm-line": {
      padding: "0 var(--space-2)",
      borderRadius: "0 var(--radius-md) var(--radius-md) 0",
    },
    ".cm-cursor, .cm-dropCursor": {
      borderLeftColor: "var(--content-primary)",
      borderLeftWidth: "var(--focus-ring-width)",
    },
    ".cm-gutters": {
      backgroundColor: "transparent",
      border: "none",
      color: "var(--content-quaternary)",
      userSelect: "none",
    },
    ".cm-gutterElement": {
      display: "flex",
      alignItems: "flex-start",
      justifyContent: "flex-end",
    },
    ".cm-lineNumbers .cm-gutterElement": {
      minWidth: "var(--code-line-number-width)",
      padding: "0 var(--space-2) 0 var(--space-1)",
      fontSize: "var(--font-size-sm)",
    },
    ".cm-foldGutter .cm-gutterElement": {
      alignItems: "center",
      justifyContent: "center",
      minWidth: "var(--control-height-xs)",
      height: "var(--line-height-code)",
      padding: "0",
      color: "var(--content-tertiary)",
    },
    ".ui-code-fold": {
      display: "flex",
      alignItems: "center",
      justifyContent: "center",
      width: "var(--control-height-xs)",
      height: "var(--line-height-code)",
    },
    ".ui-code-fold svg": {
      display: "block",
      width: "var(--space-3)",
      height: "var(--space-3)",
      fill: "none",
      stroke: "currentColor",
      strokeWidth: "var(--focus-ring-width)",
      strokeLinecap: "round",
      strokeLinejoin: "round",
    },
    ".cm-activeLine": { backgroundColor: "var(--editor-active-line)" },
    ".cm-activeLineGutter": {
      backgroundColor: "var(--editor-active-line)",
      color: "var(--content-secondary)",
    },
    ".cm-gutter:first-child .cm-activeLineGutter": {
      borderRadius: "var(--radius-md) 0 0 var(--radius-md)",
    },
    ".cm-selectionBackground": {
      backgroundColor: "var(--editor-selection-inactive)",
      borderRadius: "var(--radius-sm)",
    },
    "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground": {
      backgroundColor: "var(--editor-selection)",
    },
    ".cm-content ::selection, .cm-content::selection": {
      backgroundColor: "var(--editor-selection)",
    },
    "&.cm-focused .cm-matchingBracket": {
      backgroundColor: "var(--action-emerald-surface)",
      color: "var(--syntax-boolean)",
      outline: "none",
      borderRadius: "var(--radius-sm)",
    },
    ".cm-nonmatchingBracket": {
      color: "var(--accent-red)",
      backgroundColor: "transparent",
    },
    ".cm-selectionMatch": {
      backgroundColor: "var(--action-brand-surface)",
      borderRadius: "var(--radius-sm)",
    },
    ".cm-selectionMatch-main": { backgroundColor: "var(--editor-selection)" },
    ".cm-tooltip": {
      zIndex: "var(--layer-tooltip)",
      fontFamily: "var(--font-family-ui)",
      fontSize: "var(--font-size-sm)",
      lineHeight: "var(--line-height-lg)",
      border: "var(--border-width-hairline) solid var(--border-default)",
      borderRadius: "var(--radius-md)",
      backgroundColor: "var(--yorl-overlay)",
      color: "var(--content-primary)",
      boxShadow: "var(--shadow-popover)",
      maxWidth: "var(--validation-popover-width)",
    },
    ".cm-tooltip-autocomplete > ul": {
      display: "grid",
      gap: "var(--space-1)",
      fontFamily: "var(--font-family-code)",
      fontSize: "var(--font-size-md)",
      lineHeight: "var(--line-height-lg)",
      padding: "var(--space-2)",
    },
    ".cm-tooltip-autocomplete > ul > li": {
      display: "flex",
      alignItems: "center",
      minHeight: "var(--control-height-md)",
      padding: "var(--space-1-5) var(--space-3)",
      borderRadius: "var(--radius-sm)",
    },
    ".cm-tooltip-autocomplete > ul > li:hover": {
      backgroundColor: "var(--yorl-elevated)",
      color: "var(--content-primary)",
    },
    ".cm-tooltip-autocomplete > ul > li[aria-selected=true]": {
      backgroundColor: "var(--yorl-highlight)",
      color: "var(--content-primary)",
    },
    ".cm-completionLabel": {
      minWidth: "0",
      overflow: "hidden",
      textOverflow: "ellipsis",
      color: "var(--syntax-property)",
    },
    ".cm-completionMatchedText": {
      color: "var(--action-graphql)",
      textDecoration: "none",
    },
    ".cm-completionDetail": {
      marginLeft: "var(--space-4)",
      color: "var(--syntax-string)",
      fontStyle: "normal",
    },
    ".cm-completionInfo": {
      padding: "var(--space-3)",
      color: "var(--content-secondary)",
    },
    ".ui-graphql-completion-info": {
      maxWidth: "var(--validation-popover-width)",
      whiteSpace: "pre-wrap",
    },
    ".cm-tooltip-lint": { padding: "var(--space-1)" },
    ".cm-diagnostic": {
      padding: "var(--space-2)",
      marginLeft: "0",
      borderLeftWidth: "var(--border-width-emphasis)",
      whiteSpace: "normal",
    },
    ".cm-diagnostic-error": { borderLeftColor: "var(--accent-red)" },
    ".cm-lintRange-error": {
      backgroundImage: "none",
      textDecoration: "underline wavy var(--accent-red)",
      textUnderlineOffset: "var(--space-1)",
    },
    ".cm-lintPoint-error::after": { borderBottomColor: "var(--accent-red)" },
    ".cm-panels": {
      fontFamily: "var(--font-family-ui)",
      fontSize: "var(--font-size-sm)",
      backgroundColor: "var(--yorl-elevated)",
      color: "var(--content-secondary)",
      border: "none",
    },
    ".cm-panel.cm-search": { padding: "var(--space-2)" },
    ".cm-textfield, .cm-button": {
      font: "inherit",
      border: "var(--border-width-hairline) solid var(--border-default)",
      borderRadius: "var(--radius-sm)",
      backgroundImage: "none",
      backgroundColor: "var(--yorl-surface)",
      color: "var(--content-primary)",
    },
    ".cm-searchMatch": {
      backgroundColor: "var(--accent-orange)",
      color: "var(--yorl-base)",
      outline: "none",
    },
    ".cm-searchMatch.cm-searchMatch-selected": {
      backgroundColor: "var(--syntax-number)",
      color: "var(--yorl-base)",
      outline: "none",
    },
    ".cm-foldPlaceholder": {
      backgroundColor: "var(--yorl-elevated)",
      border: "none",
      color: "var(--content-tertiary)",
      borderRadius: "var(--radius-sm)",
    },
    ".ui-graphql-hover": {
      minWidth: "var(--method-popover-width)",
      maxWidth: "var(--validation-popover-width)",
      padding: "var(--space-3)",
    },
    ".ui-graphql-hover-signature": {
      fontFamily: "var(--font-family-code)",
      color: "var(--syntax-property)",
    },
    ".ui-graphql-hover-docs": {
      marginTop: "var(--space-2)",
      whiteSpace: "pre-wrap",
      color: "var(--content-secondary)",
    },
    ".ui-graphql-hover-link": {
      marginTop: "var(--space-2)",
      color: "var(--action-graphql)",
      cursor: "pointer",
    },
  },
  { dark: true },
);

// Editors turn the basic setup's own highlighting off and add this instead.
export const CODE_HIGHLIGHT_STYLE = syntaxHighlighting(
  HighlightStyle.define([
    { tag: tags.propertyName, color: "var(--syntax-property)" },
    {
      tag: [tags.typeName, tags.atom],
      color: "var(--syntax-property)",
      fontWeight: "var(--font-weight-normal)",
    },
    { tag: tags.variableName, color: "var(--syntax-attribute)" },
    { tag: tags.tagName, color: "var(--syntax-tag)" },
    { tag: tags.attributeName, color: "var(--syntax-attribute)" },
    { tag: [tags.string, tags.attributeValue], color: "var(--syntax-string)" },
    { tag: tags.content, color: "var(--content-primary)" },
    { tag: tags.number, color: "var(--syntax-number)" },
    {
      tag: [tags.bool, tags.null, tags.keyword],
      color: "var(--syntax-boolean)",
      fontWeight: "var(--font-weight-semibold)",
    },
    { tag: [tags.comment, tags.meta], color: "var(--content-tertiary)" },
    {
      tag: [tags.processingInstruction, tags.documentMeta],
      color: "var(--syntax-attribute)",
    },
    { tag: tags.character, color: "var(--syntax-string)" },
    { tag: tags.punctuation, color: "var(--content-quaternary)" },
    { tag: [tags.bracket, tags.angleBracket], color: "var(--content-tertiary)" },
    {
      tag: tags.invalid,
      color: "var(--accent-red)",
      textDecoration: "underline wavy var(--accent-red)",
    },
  ]),
);

/**
 * Laid over CODE_EDITOR_THEME: as tall as the text up to a limit, then it scrolls. Raised in
 * precedence, since a theme later in the configuration would otherwise lose to the earlier.
 */
export const COMPACT_EDITOR_THEME = Prec.high(
  EditorView.theme({
    ".cm-content, .cm-gutter": { minHeight: "0" },
    ".cm-content": { padding: "var(--space-2) 0" },
    ".cm-scroller": { maxHeight: "var(--auth-preview-max-height)" },
  }),
);

export const COMPACT_BASIC_SETUP: BasicSetupOptions = {
  lineNumbers: false,
  foldGutter: false,
  highlightActiveLine: false,
  highlightActiveLineGutter: false,
  drawSelection: false,
  syntaxHighlighting: false,
};

const SVG_NAMESPACE = "http://www.w3.org/2000/svg";

/** The fold gutter of the read-only viewers: a chevron pointing down (open) or right (folded). */
export const CODE_FOLD_GUTTER = foldGutter({
  markerDOM(open) {
    const marker = document.createElement("span");
    marker.className = "ui-code-fold";
    marker.setAttribute("aria-hidden", "true");
    const svg = document.createElementNS(SVG_NAMESPACE, "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    const path = document.createElementNS(SVG_NAMESPACE, "path");
    path.setAttribute("d", open ? "m6 9 6 6 6-6" : "m9 18 6-6-6-6");
    svg.append(path);
    marker.append(svg);
    return marker;
  },
});
