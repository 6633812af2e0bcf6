// The tab strip of the active workspace wired to the frame's commands: document tabs, the
// special tabs (cookies, settings, variables), new documents and save.
import { closeOtherTabs, DocumentTabs } from "@/features/workbench";
import {
  closeDocumentTab,
  closeWorkspaceTab,
  openDocumentTab,
  pinDocumentTab,
  reorderDocumentTabs,
} from "@/model/workspace";
import type { PanelContext } from "./panel-context";

export function WorkbenchTabStrip({
  context,
  extensionTypes,
}: {
  context: PanelContext;
  extensionTypes: Parameters<typeof DocumentTabs>[0]["extensionTypes"];
}) {
  const { workspace, jar, editActive, commands: documents, variablesTab } = context;
  return (
    <DocumentTabs
      workspace={workspace}
      cookieCount={jar.list().length}
      extensionTypes={extensionTypes}
      onOpen={(id) => editActive((w) => openDocumentTab(w, id))}
      onClose={(id) => editActive((w) => closeDocumentTab(w, id))}
      onPin={(id) => editActive((w) => pinDocumentTab(w, id))}
      onDuplicate={documents.duplicate}
      onCloseOther={(id) => editActive((w) => closeOtherTabs(w, id))}
      onCloseAll={documents.closeAll}
      onReorder={(moved, target) => editActive((w) => reorderDocumentTabs(w, moved, target))}
      onOpenCookies={documents.openCookies}
      onCloseCookies={() => editActive((w) => closeWorkspaceTab(w, "cookies"))}
      onOpenSettings={documents.openSettings}
      onCloseSettings={() => editActive((w) => closeWorkspaceTab(w, "settings"))}
      onOpenVariables={() => variablesTab.open()}
      onCloseVariables={() => editActive((w) => closeWorkspaceTab(w, "variables"))}
      onNew={documents.newDocument}
      onNewExtension={documents.newExtensionDocument}
      onSave={documents.saveActive}
    />
  );
}
