import type { ConfigExtension, DefaultClassGroupIds, DefaultThemeGroupIds } from "tailwind-merge";

// The token utilities of the style sheet, taught to the merger so that a later token class
// replaces an earlier one of the same kind: without this, "text-ui-md" would count as a text
// colour and knock out "text-content-primary", and "size-ui-5" would not replace
// "size-control-sm".
const SPACING = [
  "ui-0",
  "ui-1",
  "ui-1-5",
  "ui-2",
  "ui-3",
  "ui-3-5",
  "ui-4",
  "ui-5",
  "ui-6",
  "ui-7",
  "ui-8",
  "ui-10",
  "ui-12",
  "ui-16",
  "control-xs",
  "control-sm",
  "control-md",
  "control-lg",
  "request-toolbar",
  "request-options",
  "ui-titlebar",
  "ui-settings-dialog",
  "ui-diagnostics",
  "ui-palette",
  "ui-variable-list",
  "panel",
  "method-popover",
  "ui-application-menu",
  "ui-context-menu",
  "ui-dialog",
  "ui-history-popover",
  "ui-integration-dialog",
  "ui-name-dialog",
  "ui-setting-control",
  "ui-traffic-lights",
  "ui-workspace-menu",
  "ui-document-tab",
  "ui-environment-selector",
  "ui-sidebar-max",
  "ui-sidebar-min",
  "validation-popover",
  "splitter-dot",
  "ui-sidebar-dynamic",
];

export const TOKEN_CLASSES: ConfigExtension<DefaultClassGroupIds, DefaultThemeGroupIds> = {
  extend: {
    theme: {
      spacing: SPACING,
      text: ["ui-2xs", "ui-xs", "ui-sm", "ui-md", "ui-lg", "ui-xl", "ui-code"],
      radius: ["ui-sm", "ui-md", "ui-lg", "ui-xl"],
      font: ["ui", "code"],
      shadow: ["panel", "popover", "button", "action"],
    },
    classGroups: {
      opacity: [{ opacity: ["ui-hidden", "ui-disabled", "ui-inactive", "ui-visible"] }],
      duration: [{ duration: ["ui-fast", "ui-layout"] }],
      transition: [{ transition: ["ui-layout"] }],
      "border-w-l": [{ "border-l": ["emphasis"] }],
      "grid-cols": [
        {
          "grid-cols": [
            "ui-schema",
            "ui-schema-compact",
            "ui-schema-field",
            "ui-variables",
            "ui-variables-compact",
            "ui-variable-row",
          ],
        },
      ],
    },
  },
};
