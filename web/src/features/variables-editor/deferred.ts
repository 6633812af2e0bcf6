// The variables tab is opened from the header, never shown by the window's first screen: its
// view is fetched the first time it is shown, so this file names it without importing it.
import { deferredView } from "@/ui";
import type { VariablesViewProps } from "./variables-view-props";

export const VariablesView = deferredView<VariablesViewProps>(() =>
  import("./variables-view").then((module) => module.VariablesView),
);
