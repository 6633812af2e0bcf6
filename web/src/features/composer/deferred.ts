// The raw-body code editor runs CodeMirror, which the window's first screen does not show: it is
// fetched the first time a JSON, XML or text body is shown, with the {{variable}} help the code
// editors share and the XML library beside it, since its lint and the switch between JSON and XML
// use that library. This file names the editor without importing it.
import { loadXmlLibrary } from "@/engine";
import { loadTemplateVariableAssistance } from "@/fields";
import { deferredView } from "@/ui";
import type { BodyCodeEditorProps } from "./body-code-editor";

export const BodyCodeEditor = deferredView<BodyCodeEditorProps>(() =>
  Promise.all([import("./body-code-editor"), loadTemplateVariableAssistance(), loadXmlLibrary()]).then(
    ([module, assistance]) => module.bodyCodeEditorWith(assistance),
  ),
);
