// The reducers of the open tabs and the sidebar.
import {
  cloneWithFiles,
  hasDocumentContent,
  isDocumentDirty,
  isRequestDocument,
  type Workspace,
  type WorkspaceDocument,
  type WorkspaceUi,
} from "./workspace-records";
import type { SpecialTab } from "./special-tabs";

export function findDocument(workspace: Workspace, id: string): WorkspaceDocument | undefined {
  return workspace.documents.find((d) => d.id === id);
}

function setUi(workspace: Workspace, ui: Partial<WorkspaceUi>): Workspace {
  return { ...workspace, ui: { ...workspace.ui, ...ui } };
}

function clearSpecialActive(): Partial<WorkspaceUi> {
  return { cookiesTabActive: false, settingsTabActive: false, variablesTabActive: false };
}

export function openDocumentTab(workspace: Workspace, id: string): Workspace {
  const document = findDocument(workspace, id);
  if (!document) return workspace;
  const open = workspace.ui.openDocumentIds.includes(id)
    ? workspace.ui.openDocumentIds
    : [...workspace.ui.openDocumentIds, id];
  const ui: Partial<WorkspaceUi> = { openDocumentIds: open, activeDocumentId: id, ...clearSpecialActive() };
  if (document.kind === "schema") ui.lastGraphqlSchemaId = id;
  if (isRequestDocument(document)) {
    ui.lastRequestKind = document.kind;
    if (document.request.graphql?.schemaId) ui.lastGraphqlSchemaId = document.request.graphql.schemaId;
  }
  return setUi(workspace, ui);
}

export function previewDocumentTab(workspace: Workspace, id: string): Workspace {
  const document = findDocument(workspace, id);
  if (!document) return workspace;
  if (workspace.ui.openDocumentIds.includes(id) || !document.saved || isDocumentDirty(document)) {
    return openDocumentTab(workspace, id);
  }
  const preview = workspace.ui.previewDocumentId ? findDocument(workspace, workspace.ui.previewDocumentId) : undefined;
  const open = [...workspace.ui.openDocumentIds];
  const index = preview ? open.indexOf(preview.id) : -1;
  if (preview && preview.saved && !isDocumentDirty(preview) && index >= 0) open[index] = id;
  else open.push(id);
  const ui: Partial<WorkspaceUi> = {
    openDocumentIds: open,
    activeDocumentId: id,
    previewDocumentId: id,
    ...clearSpecialActive(),
  };
  if (isRequestDocument(document)) ui.lastRequestKind = document.kind;
  return setUi(workspace, ui);
}

export function pinDocumentTab(workspace: Workspace, id: string): Workspace {
  if (!findDocument(workspace, id)) return workspace;
  return workspace.ui.previewDocumentId === id ? setUi(workspace, { previewDocumentId: null }) : workspace;
}

export function reorderDocumentTabs(workspace: Workspace, moved: string, target: string): Workspace {
  const open = workspace.ui.openDocumentIds;
  const targetIndex = open.indexOf(target);
  if (moved === target || !open.includes(moved) || targetIndex < 0) return workspace;
  const next = open.filter((id) => id !== moved);
  next.splice(targetIndex, 0, moved);
  return setUi(workspace, {
    openDocumentIds: next,
    ...(workspace.ui.previewDocumentId === moved ? { previewDocumentId: null } : {}),
  });
}

export function ensureActiveTab(workspace: Workspace): Workspace {
  const ui = workspace.ui;
  if (
    (ui.cookiesTabOpen && ui.cookiesTabActive) ||
    (ui.variablesTabOpen && ui.variablesTabActive) ||
    (ui.settingsTabOpen && ui.settingsTabActive) ||
    (ui.activeDocumentId !== null && ui.openDocumentIds.includes(ui.activeDocumentId))
  ) {
    return workspace;
  }
  if (ui.openDocumentIds.length > 0) return setUi(workspace, { activeDocumentId: ui.openDocumentIds[0]! });
  if (ui.cookiesTabOpen) return setUi(workspace, { activeDocumentId: null, cookiesTabActive: true });
  if (ui.variablesTabOpen) return setUi(workspace, { activeDocumentId: null, variablesTabActive: true });
  if (ui.settingsTabOpen) return setUi(workspace, { activeDocumentId: null, settingsTabActive: true });
  return setUi(workspace, { activeDocumentId: null });
}

export function closeWorkspaceTab(workspace: Workspace, name: SpecialTab): Workspace {
  return ensureActiveTab(setUi(workspace, { [`${name}TabOpen`]: false, [`${name}TabActive`]: false }));
}

export function revertedDocument(withConflict: WorkspaceDocument): WorkspaceDocument {
  // Back at its saved version, the document no longer differs from the file that changed.
  const { changedOnDisk: _settled, ...document } = withConflict;
  if (isRequestDocument(document) && document.savedRequest) {
    return { ...document, request: cloneWithFiles(document.savedRequest) };
  }
  if (document.kind === "extension" && document.savedConfig) {
    return {
      ...document,
      config: cloneWithFiles(document.savedConfig),
      configVersion: document.savedConfigVersion ?? document.configVersion,
    };
  }
  return withConflict.changedOnDisk ? document : withConflict;
}

export function closeDocumentTab(workspace: Workspace, id: string, keepDocument = false): Workspace {
  const document = findDocument(workspace, id);
  if (!document) return workspace;
  const open = workspace.ui.openDocumentIds;
  const index = open.indexOf(id);
  const remaining = open.filter((item) => item !== id);
  let documents = workspace.documents;
  if (!keepDocument) {
    const historical = isRequestDocument(document) && document.historical !== undefined;
    if (historical || (!document.saved && !hasDocumentContent(document))) {
      documents = documents.filter((d) => d.id !== id);
    } else if (document.saved) {
      documents = documents.map((d) => (d.id === id ? revertedDocument(d) : d));
    }
  }
  let activeDocumentId = workspace.ui.activeDocumentId;
  if (activeDocumentId === id) {
    activeDocumentId = remaining[Math.min(Math.max(index, 0), remaining.length - 1)] ?? null;
  }
  return ensureActiveTab({
    ...workspace,
    documents,
    ui: {
      ...workspace.ui,
      openDocumentIds: remaining,
      activeDocumentId,
      previewDocumentId: workspace.ui.previewDocumentId === id ? null : workspace.ui.previewDocumentId,
    },
  });
}

export function toggleSidebarPanel(workspace: Workspace): Workspace {
  return setUi(workspace, { sidebarOpen: !workspace.ui.sidebarOpen });
}

export function selectSidebarActivity(workspace: Workspace, activity: WorkspaceUi["sidebarActivity"]): Workspace {
  if (workspace.ui.sidebarActivity === activity && workspace.ui.sidebarOpen) {
    return setUi(workspace, { sidebarOpen: false });
  }
  return setUi(workspace, { sidebarActivity: activity, sidebarOpen: true });
}
