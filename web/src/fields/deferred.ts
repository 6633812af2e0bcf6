// The code editors' {{variable}} help (./template-variables) runs CodeMirror, which the window's
// first screen does not run: it is fetched with the first code editor shown, and this file names
// it without importing it. A view holding a code editor fetches it alongside its own code, so the
// editor has it from its first frame; an editor drawn before it arrived takes it when it does.
import { useEffect, useState } from "react";
import type * as TemplateVariablesModule from "./template-variables";

export type TemplateVariableAssistance = typeof TemplateVariablesModule;

let pending: Promise<TemplateVariableAssistance> | undefined;
let loaded: TemplateVariableAssistance | undefined;

/** The help, fetched once; a failed fetch is tried again on the next call. */
export function loadTemplateVariableAssistance(): Promise<TemplateVariableAssistance> {
  pending ??= import("./template-variables").then(
    (module) => (loaded = module),
    (error: unknown) => {
      pending = undefined;
      throw error;
    },
  );
  return pending;
}

/**
 * The help for a code editor that renders now: at once when it has arrived, else from when it
 * does. A failed fetch leaves the editor without it; the view around the editor, which fetched
 * the help with its code, has already said that it could not load.
 */
export function useTemplateVariableAssistance(): TemplateVariableAssistance | undefined {
  const [assistance, setAssistance] = useState(loaded);
  useEffect(() => {
    if (assistance) return;
    let current = true;
    loadTemplateVariableAssistance().then(
      (module) => current && setAssistance(module),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [assistance]);
  return assistance;
}
