// The code viewer runs CodeMirror, which the window's first screen does not show: it is fetched
// the first time a body, a message or an error list is shown, so this file names it without
// importing it.
import { deferredView } from "@/ui";
import type { CodeViewerProps } from "./code-viewer";

export const CodeViewer = deferredView<CodeViewerProps>(() =>
  import("./code-viewer").then((module) => module.CodeViewer),
);
