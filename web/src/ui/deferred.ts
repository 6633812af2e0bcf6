// The kit's views that run CodeMirror, fetched the first time one is shown so that the window
// starts without the editor's code; this file names them without importing them.
import { deferredView } from "./deferred-view";
import type { JsonPreviewProps } from "./json-preview";

export const JsonPreview = deferredView<JsonPreviewProps>(() =>
  import("./json-preview").then((module) => module.JsonPreview),
);
