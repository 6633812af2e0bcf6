// The tab strip above the document area: the open documents (reordered by dragging or by
// Alt+Shift+Arrow), the workspace's cookies, variables and settings tabs, the application tabs,
// the new-document menu and the save button. The shell owns the tabs; the strip asks it.
// More tabs than fit scroll: the wheel and a button at each end move the strip, and the
// selected tab is kept in view, so the keyboard's arrows, Home and End reach both ends too.
import { Save } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { DocumentTypeRecord } from "@/features/extensions";
import { isDocumentDirty, specialTabOf, type Workspace, type WorkspaceDocument } from "@/model/workspace";
import { mergeClassNames } from "@/lib/class-names";
import { SHORTCUTS } from "@/lib/shortcuts";
import { Button, keyLabel } from "@/ui";
import { useWorkbenchApplication } from "../application-context";
import type { NewDocumentKind } from "../document-actions";
import { NewDocumentMenu } from "../palette/new-document-menu";
import { DocumentTab } from "./document-tab";
import { ReleaseNotesTab, WorkspaceTab } from "./plain-tab";
import { ScrollButton, useStripScroll } from "./strip-scroll";
import { useTabDrag } from "./tab-drag";
import { arrowTarget, keyboardReorderTarget, stripTabs, tabButtonId, tabTranslation, type StripTab } from "./tab-order";

export interface DocumentTabsProps {
  workspace: Workspace;
  cookieCount: number;
  extensionTypes?: readonly DocumentTypeRecord[];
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

/**
 * The documents of `ids` (the open ones and the active one) by id. The strip draws again with
 * every change of the workspace (a file changed on disk, say), so it holds those few alone
 * rather than a map of every document.
 */
function openDocumentsOf(
  all: readonly WorkspaceDocument[],
  ids: readonly (string | null)[],
): ReadonlyMap<string, WorkspaceDocument> {
  const open = new Map<string, WorkspaceDocument>();
  const wanted = new Set(ids);
  if (wanted.size === 0) return open;
  for (const document of all) if (wanted.has(document.id)) open.set(document.id, document);
  return open;
}

/** The strip's state: which tabs show and which is selected, their menu, drag and scrolling. */
function useTabStrip(props: DocumentTabsProps) {
  const { workspace } = props;
  const ui = workspace.ui;
  const update = useWorkbenchApplication();
  const listRef = useRef<HTMLDivElement>(null);
  const [menuTab, setMenuTab] = useState<string | null>(null);

  const documents = openDocumentsOf(workspace.documents, [...ui.openDocumentIds, ui.activeDocumentId]);
  const openIds = ui.openDocumentIds.filter((id) => documents.has(id));
  const tabs = stripTabs({ ...ui, openDocumentIds: openIds }, update.tabs);
  const applicationShown = update.activeTab !== null;
  const specialActive = specialTabOf(ui) !== null;
  const activeDocumentId = applicationShown || specialActive ? null : ui.activeDocumentId;

  // The open menu belongs to one workspace's tabs, as do drag and settle.
  useEffect(() => setMenuTab(null), [workspace.id]);
  const drag = useTabDrag({
    listRef,
    workspaceId: workspace.id,
    openDocumentIds: ui.openDocumentIds,
    onPin: props.onPin,
    onReorder: props.onReorder,
  });

  const selection = [
    activeDocumentId,
    ui.cookiesTabActive,
    ui.settingsTabActive,
    ui.variablesTabActive,
    update.activeTab,
  ];
  const scroll = useStripScroll(listRef, tabs.map((tab) => tab.id).join("\n"), JSON.stringify(selection));

  const activate = (tab: StripTab) => {
    if (tab.kind === "application") {
      update.openTab(tab.id);
      return;
    }
    update.leaveTab();
    if (tab.kind === "document") props.onOpen(tab.id);
    else if (tab.which === "cookies") props.onOpenCookies();
    else if (tab.which === "settings") props.onOpenSettings();
    else props.onOpenVariables();
  };

  const onTabKeyDown = (tab: StripTab, index: number) => (event: KeyboardEvent<HTMLButtonElement>) => {
    const arrow = event.key === "ArrowLeft" || event.key === "ArrowRight";
    if (arrow && event.altKey && event.shiftKey && tab.kind === "document") {
      event.preventDefault();
      const target = keyboardReorderTarget(openIds, tab.id, event.key === "ArrowLeft" ? -1 : 1);
      if (target !== null) drag.reorderFromKeyboard(tab.id, target);
      return;
    }
    const to = arrowTarget(tabs.length, index, event.key);
    const next = to === null ? undefined : tabs[to];
    if (!next) return;
    event.preventDefault();
    activate(next);
    document.getElementById(tabButtonId(next.id))?.focus();
  };

  return {
    update,
    listRef,
    documents,
    tabs,
    applicationShown,
    activeDocumentId,
    activeDocument: activeDocumentId === null ? undefined : documents.get(activeDocumentId),
    menuTab,
    setMenuTab,
    drag,
    scroll,
    activate,
    onTabKeyDown,
  };
}

type TabStrip = ReturnType<typeof useTabStrip>;

/** One tab of the strip, drawn by its kind. */
function StripTabItem({
  tab,
  index,
  strip,
  props,
}: {
  tab: StripTab;
  index: number;
  strip: TabStrip;
  props: DocumentTabsProps;
}) {
  const ui = props.workspace.ui;
  const { drag } = strip;
  const onKeyDown = strip.onTabKeyDown(tab, index);
  const onActivate = () => strip.activate(tab);
  if (tab.kind === "document") {
    return (
      <DocumentTab
        document={strip.documents.get(tab.id) as WorkspaceDocument}
        selected={strip.activeDocumentId === tab.id}
        preview={ui.previewDocumentId === tab.id}
        translate={tabTranslation(drag.drag, index)}
        dragging={drag.drag?.id === tab.id && drag.drag.moved}
        settling={drag.settling}
        menuOpen={strip.menuTab === tab.id}
        onMenuOpenChange={(open) => strip.setMenuTab(open ? tab.id : null)}
        onActivate={onActivate}
        onKeyDown={onKeyDown}
        onPointerDown={drag.onPointerDown(tab.id)}
        {...drag.pointer}
        onPin={() => props.onPin(tab.id)}
        onClose={() => props.onClose(tab.id)}
        onNew={() => props.onNew(ui.lastRequestKind)}
        onDuplicate={() => props.onDuplicate(tab.id)}
        onCloseOther={() => props.onCloseOther(tab.id)}
        onCloseAll={props.onCloseAll}
      />
    );
  }
  if (tab.kind === "special") {
    const [active, close] =
      tab.which === "cookies"
        ? [ui.cookiesTabActive, props.onCloseCookies]
        : tab.which === "settings"
          ? [ui.settingsTabActive, props.onCloseSettings]
          : [ui.variablesTabActive, props.onCloseVariables];
    return (
      <WorkspaceTab
        id={tab.id}
        which={tab.which}
        selected={!strip.applicationShown && active}
        cookieCount={props.cookieCount}
        onActivate={onActivate}
        onKeyDown={onKeyDown}
        onClose={close}
      />
    );
  }
  return (
    <ReleaseNotesTab
      id={tab.id}
      selected={strip.update.activeTab === tab.id}
      onActivate={onActivate}
      onKeyDown={onKeyDown}
      onClose={() => strip.update.closeTab(tab.id)}
    />
  );
}

/** Shown while the selected document has never been saved or has changes since. */
function SaveButton({ document, onSave }: { document: WorkspaceDocument | undefined; onSave(): void }) {
  if (document === undefined || document.kind === "schema" || (document.saved && !isDocumentDirty(document))) {
    return null;
  }
  const keys = SHORTCUTS.saveDocument.keys.map(keyLabel).join("+");
  const title = `${document.saved ? "Save changes" : "Save document"} · ${keys}`;
  return (
    <Button
      type="button"
      variant="ghost"
      size="icon"
      aria-label="Save document"
      title={title}
      onClick={onSave}
      className="mr-ui-1"
    >
      <Save aria-hidden="true" className="size-ui-4 text-action-brand" />
    </Button>
  );
}

export function DocumentTabs(props: DocumentTabsProps) {
  const ui = props.workspace.ui;
  const strip = useTabStrip(props);
  const { overflow, scrollStrip } = strip.scroll;
  const overflowing = overflow.before || overflow.after;

  return (
    <div className="flex h-control-lg shrink-0 items-center gap-ui-1 border-b border-border-subtle bg-yorl-base px-ui-1">
      {overflowing && <ScrollButton side="before" overflow={overflow} onScroll={scrollStrip} />}
      <div
        ref={strip.listRef}
        role="tablist"
        aria-label="Open documents"
        onScroll={strip.scroll.onScroll}
        onWheel={strip.scroll.onWheel}
        className={mergeClassNames(
          "ui-document-tabs-scroll flex min-w-0 items-center gap-ui-1 overflow-x-auto overflow-y-hidden",
          strip.scroll.scrolling && "ui-document-tabs-scrolling",
        )}
      >
        {strip.tabs.map((tab, index) => (
          <StripTabItem key={tab.id} tab={tab} index={index} strip={strip} props={props} />
        ))}
      </div>
      {overflowing && <ScrollButton side="after" overflow={overflow} onScroll={scrollStrip} />}
      <NewDocumentMenu
        defaultKind={ui.lastRequestKind}
        onNew={(kind) => props.onNew(kind)}
        onNewExtension={(type) => props.onNewExtension(type)}
        extensionTypes={props.extensionTypes ?? []}
      />
      <div className="flex-1" />
      {!strip.applicationShown && <SaveButton document={strip.activeDocument} onSave={props.onSave} />}
    </div>
  );
}
