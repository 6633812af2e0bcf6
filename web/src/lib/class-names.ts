import { clsx, type ClassValue } from "clsx";
import {
  createTailwindMerge,
  getDefaultConfig,
  mergeConfigs,
  type ConfigExtension,
  type DefaultClassGroupIds,
  type DefaultThemeGroupIds,
} from "tailwind-merge";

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

/**
 * The merger's kinds of utility (its class groups) that the interface's sources use, about a
 * hundred of the four hundred it knows. It builds its tables, on its first call before the
 * window's first frame, for these alone. A utility of a kind not listed would be kept beside
 * another of its kind instead of replacing it; class-names.test.ts reads the sources the style
 * sheet is built from as its build does and names any kind missing here or no longer used.
 */
export const CLASS_GROUPS_IN_USE: readonly DefaultClassGroupIds[] = [
  "container",
  "display",
  "sr",
  "object-fit",
  "overflow",
  "overflow-x",
  "overflow-y",
  "position",
  "inset",
  "inset-y",
  "top",
  "right",
  "bottom",
  "left",
  "visibility",
  "z",
  "basis",
  "flex-direction",
  "flex-wrap",
  "flex",
  "grow",
  "shrink",
  "grid-cols",
  "col-start-end",
  "gap",
  "gap-x",
  "gap-y",
  "justify-content",
  "justify-self",
  "align-items",
  "align-self",
  "p",
  "px",
  "py",
  "pt",
  "pr",
  "pb",
  "pl",
  "m",
  "mx",
  "my",
  "mt",
  "mr",
  "ml",
  "space-y",
  "size",
  "w",
  "min-w",
  "max-w",
  "h",
  "min-h",
  "max-h",
  "font-size",
  "font-style",
  "font-weight",
  "font-family",
  "line-clamp",
  "leading",
  "text-alignment",
  "text-color",
  "text-decoration",
  "text-transform",
  "truncate",
  "whitespace",
  "break",
  "bg-color",
  "rounded",
  "border-w",
  "border-w-y",
  "border-w-t",
  "border-w-r",
  "border-w-b",
  "border-w-l",
  "border-style",
  "border-color",
  "outline-style",
  "outline-w",
  "outline-color",
  "shadow",
  "shadow-color",
  "ring-w",
  "ring-color",
  "opacity",
  "filter",
  "blur",
  "transition",
  "duration",
  "animate",
  "rotate",
  "transform",
  "translate-y",
  "caret-color",
  "cursor",
  "pointer-events",
  "resize",
  "touch",
  "select",
  "stroke",
];

const mergeTokenClasses = createTailwindMerge(() => {
  const config = mergeConfigs(getDefaultConfig(), TOKEN_CLASSES);
  const inUse = new Set<string>(CLASS_GROUPS_IN_USE);
  const only = <T extends object>(groups: T): T =>
    Object.fromEntries(Object.entries(groups).filter(([group]) => inUse.has(group))) as T;
  return {
    ...config,
    classGroups: only(config.classGroups),
    conflictingClassGroups: only(config.conflictingClassGroups),
    conflictingClassGroupModifiers: only(config.conflictingClassGroupModifiers),
  };
});

/** Joins class values (strings, arrays, objects of flags) and lets a later utility win. */
export function mergeClassNames(...values: ClassValue[]): string {
  return mergeTokenClasses(clsx(values));
}
