// The history panel is opened from the activity bar, never shown by the window's first screen:
// it is fetched the first time it is shown, so this file names it without importing it.
import { deferredView } from "@/ui";
import type { RequestHistoryPanelProps } from "./request-history-panel";

export const RequestHistoryPanel = deferredView<RequestHistoryPanelProps>(() =>
  import("./request-history-panel").then((module) => module.RequestHistoryPanel),
);
