// Imports into the workbench: a workspace or an environment from a source, with the report that
// follows, and a curl command pasted as a new request or into the active one.
import { useRef, useState, type Dispatch, type SetStateAction } from "react";
import type { ApplicationServices } from "@/services";
import {
  applyEnvironmentImport,
  importNewWorkspace,
  type ImportPersistence,
  type ImportReport,
  type ImportSource,
} from "@/features/import";
import {
  curlFailureMessage,
  importCurlAsNewRequest,
  importCurlIntoActiveRequest,
  environmentScope,
  type VariablesTabState,
  applyImportedEnvironment,
  applyImportedWorkspace,
} from "@/features/workbench";
import type { Workspace } from "@/model/workspace";
import { activeWorkspaceOf, type FrameContext } from "./frame-context";

export const IMPORT_TARGET_GONE = "The workspace to import into is no longer open.";

export interface ImportNeeds {
  services: Pick<ApplicationServices, "imports"> & { readonly persistence: ImportPersistence };
  /** Saves what is pending, so that an import reads the workspace as stored. */
  flush(): Promise<void>;
  setVariablesTab: Dispatch<SetStateAction<VariablesTabState>>;
  /** Closes the dialog an import ran from. */
  done(): void;
}

export function useImportActions(frame: FrameContext, { services, flush, setVariablesTab, done }: ImportNeeds) {
  const { latest, setStore, editActive, reportError } = frame;
  const [report, setReport] = useState<ImportReport | null>(null);
  const pasteTargetRef = useRef<HTMLTextAreaElement | null>(null);
  const { persistence, imports } = services;

  const importWorkspace = async (source: ImportSource) => {
    const globals = latest.current?.globalVariables ?? [];
    const { workspace: imported, report: result } = await importNewWorkspace(source, persistence, imports, globals);
    setStore((m) => (m ? applyImportedWorkspace(m, imported) : m));
    done();
    setReport(result);
  };

  const importEnvironment = async (source: ImportSource) => {
    await flush();
    const model = latest.current;
    const target = activeWorkspaceOf(model);
    if (!model || !target) throw new Error(IMPORT_TARGET_GONE);
    const result = await applyEnvironmentImport(source, target, model.globalVariables, persistence, imports);
    setStore((m) => (m ? applyImportedEnvironment(m, result.workspace, result.environmentId) : m));
    setVariablesTab({ scope: environmentScope(result.environmentId), selectedId: null, draft: null });
    done();
    setReport(result.report);
  };

  const importCurl = (text: string, intoActive: boolean) => {
    const { store, workspace } = frame;
    if (!store) return;
    try {
      const globals = store.globalVariables;
      // Parsed here, so that a failure is reported and the model stays as it was.
      const next = (w: Workspace) =>
        intoActive ? importCurlIntoActiveRequest(w, globals, text) : importCurlAsNewRequest(w, globals, text);
      if (workspace) next(workspace);
      editActive(next);
    } catch (error) {
      reportError(curlFailureMessage(error));
    }
  };

  const pasteCurl = () => {
    navigator.clipboard.readText().then(
      (text) => importCurl(text, false),
      () => pasteTargetRef.current?.focus(),
    );
  };

  return {
    report,
    closeReport: () => setReport(null),
    importWorkspace,
    importEnvironment,
    importCurl,
    pasteCurl,
    pasteTargetRef,
  };
}

export type ImportActions = ReturnType<typeof useImportActions>;
