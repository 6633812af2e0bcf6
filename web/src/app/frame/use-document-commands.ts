// Commands on the documents, folders and tabs of the active workspace: creating, saving,
// duplicating, reverting and deleting documents, the special tabs, and the layout. Every edit
// applies to the workspace as it is when it runs; what a command decides from the screen (which
// document is active, whether it is dirty) is read from the workspace as rendered.
import type { AuthRecord } from "@/model/auth-defaults";
import type { ExtensionRegistry } from "@/features/extensions";
import { isHistoricalDocument } from "@/features/history";
import {
  addNewDocument,
  changeRequest,
  changeSharedOrConnectionAuth,
  closeAllTabs,
  closeOtherTabs,
  deleteDocument,
  openCookiesTab,
  openSettingsTab,
  type NewDocumentKind,
  canvasFocusFor,
  withLayoutMode,
} from "@/features/workbench";
import {
  cloneWithFiles,
  closeDocumentTab,
  closeWorkspaceTab,
  copyDocument,
  createExtensionDocument,
  discardDrafts,
  hasDocumentContent,
  isDocumentDirty,
  isRequestDocument,
  openDocumentTab,
  revertDocument,
  type ExtensionDocument,
  type Request,
  type Workspace,
  type WorkspaceDocument,
} from "@/model/workspace";
import { effectiveVariableValues } from "@/model/variables";
import { withEnteredSecretSaved } from "@/engine";
import { errorMessage } from "@/lib/errors";
import { flushPendingEdits } from "@/lib/pending-edits";
import type { FrameContext } from "./frame-context";
import { activeRequestOf, type RequestSessionsApi } from "./use-request-sessions";

const now = () => new Date().toISOString();

interface ExtensionController {
  createNew?: () => { name: string; configVersion: number; config: Record<string, unknown> };
  validateAndMigrate?: (
    version: number,
    config: Record<string, unknown>,
  ) => { configVersion: number; config: Record<string, unknown> };
}

export interface DocumentCommandNeeds {
  registry: Pick<ExtensionRegistry, "documentType">;
  sessions: Pick<RequestSessionsApi, "removeSession" | "applyHistorical" | "onSessionChange" | "sessionOf">;
  /** Asks for the name of a document saved for the first time. */
  askSaveName(): void;
}

function savedExtension(d: ExtensionDocument): ExtensionDocument {
  const { changedOnDisk: _settled, ...document } = d;
  return {
    ...document,
    saved: true,
    savedConfigVersion: d.configVersion,
    savedConfig: structuredClone(d.config),
    updatedAt: now(),
  };
}

function editDocument(w: Workspace, id: string, change: (d: WorkspaceDocument) => WorkspaceDocument): Workspace {
  return { ...w, documents: w.documents.map((d) => (d.id === id ? change(d) : d)) };
}

export function useDocumentCommands(frame: FrameContext, { registry, sessions, askSaveName }: DocumentCommandNeeds) {
  const { workspace, setStore, editActive, leave, reportError } = frame;
  const activeDocument = workspace?.documents.find((d) => d.id === workspace.ui.activeDocumentId);
  const { removeSession } = sessions;

  const newDocument = (kind?: NewDocumentKind, folderId?: string) => {
    leave();
    editActive((w) => addNewDocument(w, kind, folderId));
  };

  const newExtensionDocument = (type: string, folderId?: string) => {
    leave();
    const registration = registry.documentType(type);
    if (!registration) {
      reportError(`Extension document type is unavailable: ${type}`);
      return;
    }
    try {
      const controller = registration.controller as ExtensionController;
      const initial = controller.createNew!();
      const migrated = controller.validateAndMigrate
        ? controller.validateAndMigrate(initial.configVersion, initial.config)
        : initial;
      const created = createExtensionDocument(type, initial.name, migrated.configVersion, migrated.config, folderId);
      editActive((w) => openDocumentTab({ ...w, documents: [...w.documents, created] }, created.id));
    } catch (error) {
      reportError(errorMessage(error, String(error)));
    }
  };

  /** The request as saved: a secret entered in it bound to where it goes now, with the values active. */
  const savedWhereItGoes = (w: Workspace, request: Request): Request => {
    const values = effectiveVariableValues(
      w,
      frame.latest.current?.globalVariables ?? frame.store?.globalVariables ?? [],
    );
    const auth = withEnteredSecretSaved(request.auth, request.url, values);
    return auth === request.auth ? request : { ...request, auth };
  };

  const saveActive = () => {
    if (!activeDocument) return;
    const id = activeDocument.id;
    if (activeDocument.kind === "extension") {
      editActive((w) => editDocument(w, id, (d) => (d.kind === "extension" ? savedExtension(d) : d)));
      return;
    }
    if (!isRequestDocument(activeDocument) || isHistoricalDocument(activeDocument)) return;
    if (!activeDocument.saved) {
      askSaveName();
      return;
    }
    // What the fields hold is written first, and the save judges the request as it stands when
    // it runs, not as the last render showed it: a save right after typing (a large request
    // redraws late) would otherwise find it unchanged and save nothing.
    flushPendingEdits();
    editActive((w) => {
      const current = w.documents.find((d) => d.id === id);
      if (!current || !isRequestDocument(current) || !isDocumentDirty(current)) return w;
      // Saved, the edits are the document's version: a change of its file on disk is settled.
      return editDocument(w, id, (d) => {
        if (!isRequestDocument(d)) return d;
        const { changedOnDisk: _settled, ...saved } = d;
        const request = savedWhereItGoes(w, d.request);
        return { ...saved, request, savedRequest: cloneWithFiles(request), updatedAt: now() };
      });
    });
  };

  /** Saves the active request for the first time under the name given. */
  const saveActiveAs = (id: string, name: string) =>
    editActive((w) =>
      editDocument(w, id, (d) =>
        isRequestDocument(d)
          ? (() => {
              const request = savedWhereItGoes(w, d.request);
              return { ...d, name, saved: true, request, savedRequest: cloneWithFiles(request), updatedAt: now() };
            })()
          : d,
      ),
    );

  const duplicate = (id: string) => {
    const document = workspace?.documents.find((d) => d.id === id);
    if (document && isHistoricalDocument(document)) sessions.applyHistorical(document, undefined, "draft", false);
    else editActive((w) => copyDocument(w, id));
  };

  const revert = (id: string) => {
    editActive((w) => revertDocument(w, id));
    removeSession([id]);
  };

  const discardAll = () => {
    const ids = (workspace?.documents ?? []).filter((d) => !d.saved && hasDocumentContent(d)).map((d) => d.id);
    editActive(discardDrafts);
    removeSession(ids);
  };

  const remove = (id: string) => {
    setStore((m) => (m ? deleteDocument(m, id) : m));
    removeSession([id]);
  };

  const openSettings = () => {
    leave();
    editActive(openSettingsTab);
  };
  const openCookies = () => {
    leave();
    editActive(openCookiesTab);
  };

  const setView = (view: Workspace["ui"]["view"]) => {
    editActive((w) => withLayoutMode(w, view));
    const activeRequest = activeRequestOf(workspace);
    if (view === "canvas" && activeRequest) {
      sessions.onSessionChange({ canvasFocus: canvasFocusFor(sessions.sessionOf(activeRequest)) });
    }
  };

  /** Closes the active tab, a special one first. */
  const closeActive = () => {
    const tabs = workspace?.ui;
    if (!tabs) return;
    if (tabs.settingsTabActive) editActive((w) => closeWorkspaceTab(w, "settings"));
    else if (tabs.variablesTabActive) editActive((w) => closeWorkspaceTab(w, "variables"));
    else if (tabs.cookiesTabActive) editActive((w) => closeWorkspaceTab(w, "cookies"));
    else if (tabs.activeDocumentId) {
      const id = tabs.activeDocumentId;
      editActive((w) => closeDocumentTab(w, id));
    }
  };

  /** Closes every document tab but the active document's; not while a special tab is shown. */
  const closeOthers = () => {
    const tabs = workspace?.ui;
    const id = tabs?.activeDocumentId;
    if (id && !tabs.settingsTabActive && !tabs.variablesTabActive && !tabs.cookiesTabActive) {
      editActive((w) => closeOtherTabs(w, id));
    }
  };

  const changeAuthById = (id: string, auth: unknown) =>
    editActive((w) => changeSharedOrConnectionAuth(w, id, auth as AuthRecord));

  /** The request editor's change of a document's request, kept only under the environment it was made in. */
  const setDraft = (documentId: string) => (change: Parameters<typeof changeRequest>[2]) => {
    if (!workspace) return;
    const rendered = { activeEnvironmentId: workspace.activeEnvironmentId, environments: workspace.environments };
    editActive((w) => changeRequest(w, documentId, change, rendered));
  };

  const changeExtension = (id: string, patch: Partial<ExtensionDocument>) =>
    editActive((w) => editDocument(w, id, (d) => ({ ...d, ...patch, updatedAt: now() }) as WorkspaceDocument));

  return {
    newDocument,
    newExtensionDocument,
    saveActive,
    saveActiveAs,
    duplicate,
    revert,
    discardAll,
    remove,
    openSettings,
    openCookies,
    setView,
    closeActive,
    closeOthers,
    closeAll: () => editActive(closeAllTabs),
    changeAuthById,
    setDraft,
    changeExtension,
  };
}

export type DocumentCommands = ReturnType<typeof useDocumentCommands>;
