// The code editors' {{variable}} help (./template-variables) runs CodeMirror, which the window's
// first screen does not run: it is fetched with the first code editor shown, and this file names
// it without importing it. A view holding a code editor fetches it alongside its own code, so the
// editor has it from its first frame.
import type * as TemplateVariablesModule from "./template-variables";

export type TemplateVariableAssistance = typeof TemplateVariablesModule;

let loaded: TemplateVariableAssistance | undefined;

export const loadTemplateVariableAssistance = () => import("./template-variables").then((module) => (loaded = module));

/** The help when it has arrived. */
export const loadedTemplateVariableAssistance = () => loaded;
