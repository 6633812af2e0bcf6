// The response panel arrives with the first response, never on the window's first screen: it is
// fetched the first time it is shown, so this file names it without importing it. It stands
// apart from ./deferred, whose code viewer the panel itself imports.
import { deferredView } from "@/ui";
import type { ResponsePanelProps } from "./response-panel";

export const ResponsePanel = deferredView<ResponsePanelProps>(() =>
  import("./response-panel").then((module) => module.ResponsePanel),
);
