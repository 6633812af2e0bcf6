// The tab strip in its plain form: one tab per open document, the workspace's cookies, settings
// and variables tabs while open, the release-notes tab while open, and close and save controls.
import type { DocumentTypeRecord } from "@/features/extensions";
import { documentTitle, isDocumentDirty, type Workspace } from "@/features/workspaces/model";
import { RELEASE_NOTES_TAB, useUpdate } from "@/app/updates";
import { Button } from "@/ui";
import type { NewDocumentKind } from "../document-actions";

export interface DocumentTabsProps {
  workspace: Workspace;
  cookieCount: number;
  extensionTypes: readonly DocumentTypeRecord[];
  onOpen(id: string): void;
  onClose(id: string): void;
  onPin(id: string): void;
  onDuplicate(id: string): void;
  onCloseOther(id: string): void;
  onCloseAll(): void;
  onReorder(movedId: string, targetId: string): void;
  onOpenCookies(): void;
  onCloseCookies(): void;
  onOpenSettings(): void;
  onCloseSettings(): void;
  onOpenVariables(): void;
  onCloseVariables(): void;
  onNew(kind?: NewDocumentKind, folderId?: string): void;
  onNewExtension(type: string, folderId?: string): void;
  onSave(): void;
}

interface TabProps {
  id: string;
  label: string;
  selected: boolean;
  controls: string;
  onSelect(): void;
  onClose(): void;
}

function Tab({ id, label, selected, controls, onSelect, onClose }: TabProps) {
  return (
    <div className="flex items-center" data-selected={selected}>
      <button
        type="button"
        role="tab"
        id={id}
        aria-selected={selected}
        aria-controls={controls}
        onClick={onSelect}
        className="max-w-48 truncate px-2 py-1 text-ui-sm aria-selected:font-semibold"
      >
        {label}
      </button>
      <Button type="button" size="xs" variant="ghost" aria-label={`Close ${label}`} onClick={onClose}>
        ×
      </Button>
    </div>
  );
}

export function DocumentTabs(props: DocumentTabsProps) {
  const { workspace } = props;
  const ui = workspace.ui;
  const update = useUpdate();
  const workspaceShown = update.activeTab === null;
  const specialActive = ui.cookiesTabActive || ui.settingsTabActive || ui.variablesTabActive;
  const open = (run: () => void) => () => {
    update.leaveTab();
    run();
  };
  return (
    <div className="flex items-center gap-1 border-b border-border-subtle px-2">
      <div
        role="tablist"
        aria-label="Open documents"
        className="flex min-w-0 flex-1 items-center gap-1 overflow-x-auto"
      >
        {ui.openDocumentIds.map((id) => {
          const document = workspace.documents.find((d) => d.id === id);
          if (!document) return null;
          const dirty = isDocumentDirty(document);
          const label = `${documentTitle(document)}${dirty ? " •" : ""}`;
          return (
            <Tab
              key={id}
              id={`document-tab-${id}`}
              label={ui.previewDocumentId === id ? `${label} (preview)` : label}
              selected={workspaceShown && !specialActive && ui.activeDocumentId === id}
              controls="active-document-panel"
              onSelect={open(() => props.onOpen(id))}
              onClose={() => props.onClose(id)}
            />
          );
        })}
        {ui.cookiesTabOpen && (
          <Tab
            id="document-tab-workspace-cookies-tab"
            label={`Cookies (${props.cookieCount})`}
            selected={workspaceShown && ui.cookiesTabActive}
            controls="active-document-panel"
            onSelect={open(props.onOpenCookies)}
            onClose={props.onCloseCookies}
          />
        )}
        {ui.settingsTabOpen && (
          <Tab
            id="document-tab-workspace-settings-tab"
            label="Settings"
            selected={workspaceShown && ui.settingsTabActive}
            controls="active-document-panel"
            onSelect={open(props.onOpenSettings)}
            onClose={props.onCloseSettings}
          />
        )}
        {ui.variablesTabOpen && (
          <Tab
            id="document-tab-workspace-variables-tab"
            label="Variables"
            selected={workspaceShown && ui.variablesTabActive}
            controls="active-document-panel"
            onSelect={open(props.onOpenVariables)}
            onClose={props.onCloseVariables}
          />
        )}
        {update.tabs.includes(RELEASE_NOTES_TAB) && (
          <Tab
            id={`document-tab-${RELEASE_NOTES_TAB}`}
            label="Release notes"
            selected={update.activeTab === RELEASE_NOTES_TAB}
            controls="application-update-panel"
            onSelect={() => update.openTab(RELEASE_NOTES_TAB)}
            onClose={() => update.closeTab(RELEASE_NOTES_TAB)}
          />
        )}
      </div>
      <Button type="button" size="xs" variant="ghost" aria-label="New tab" onClick={open(() => props.onNew())}>
        +
      </Button>
      {ui.activeDocumentId !== null && (
        <>
          <Button type="button" size="xs" variant="ghost" onClick={props.onSave}>
            Save
          </Button>
          <Button
            type="button"
            size="xs"
            variant="ghost"
            onClick={() => ui.activeDocumentId && props.onCloseOther(ui.activeDocumentId)}
          >
            Close others
          </Button>
        </>
      )}
      {ui.openDocumentIds.length > 0 && (
        <Button type="button" size="xs" variant="ghost" onClick={props.onCloseAll}>
          Close all
        </Button>
      )}
    </div>
  );
}
