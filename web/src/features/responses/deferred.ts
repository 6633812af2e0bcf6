// Views the window's first screen does not show, fetched the first time they are shown, so this
// file names them without importing them: the code viewer runs CodeMirror (a body, a message or
// an error list), and the response panel arrives with the first response.
import { deferredView } from "@/ui";
import type { CodeViewerProps } from "./code-viewer";
import type { ResponsePanelProps } from "./response-panel";

export const CodeViewer = deferredView<CodeViewerProps>(() =>
  import("./code-viewer").then((module) => module.CodeViewer),
);

export const ResponsePanel = deferredView<ResponsePanelProps>(() =>
  import("./response-panel").then((module) => module.ResponsePanel),
);
