// The tab strip above the document area: the open documents (reordered by dragging or by
// Alt+Shift+Arrow), the workspace's cookies, variables and settings tabs, the application tabs,
// the new-document menu and the save button. The shell owns the tabs; the strip asks it.
// More tabs than fit scroll: the wheel and a button at each end move the strip, and the
// selected tab is kept in view, so the keyboard's arrows, Home and End reach both ends too.
import { Braces, Cookie, Save, Settings2, X, type LucideIcon } from "lucide-react";
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type PointerEvent,
  type ReactNode,
} from "react";
import { useUpdate } from "@/app/updates";
import type { DocumentTypeRecord } from "@/features/extensions";
import { isDocumentDirty, type Workspace, type WorkspaceDocument } from "@/model/workspace";
import { mergeClassNames } from "@/lib/class-names";
import { SHORTCUTS } from "@/lib/shortcuts";
import { cssLengthPx, cssTimeMs } from "@/lib/style-values";
import { Button, keyLabel } from "@/ui";
import type { NewDocumentKind } from "../document-actions";
import { NewDocumentMenu } from "../palette/new-document-menu";
import { DocumentTab, TAB_WRAPPER, TAB_WRAPPER_SELECTED } from "./document-tab";
import { ScrollButton, useStripScroll } from "./strip-scroll";
import {
  arrowTarget,
  keyboardReorderTarget,
  moveTabDrag,
  startTabDrag,
  stripTabs,
  tabButtonId,
  tabTranslation,
  type SpecialTab,
  type StripTab,
  type TabBox,
  type TabDrag,
} from "./tab-order";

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

const SPECIAL_LOOK: Record<SpecialTab, { icon: LucideIcon; text: string; closeLabel: string }> = {
  cookies: { icon: Cookie, text: "Cookies", closeLabel: "Close workspace cookies" },
  variables: { icon: Braces, text: "Variables", closeLabel: "Close variables" },
  settings: { icon: Settings2, text: "Workspace settings", closeLabel: "Close workspace settings" },
};

const prefersReducedMotion = () =>
  typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

interface PlainTabProps {
  id: string;
  selected: boolean;
  controls: string;
  children: ReactNode;
  closeLabel: string;
  closeAlwaysShown?: boolean;
  onActivate(): void;
  onKeyDown(event: KeyboardEvent<HTMLButtonElement>): void;
  onClose(): void;
}

/** A workspace or application tab: no drag, no menu. */
function PlainTab(props: PlainTabProps) {
  return (
    <div className={mergeClassNames(TAB_WRAPPER, props.selected && TAB_WRAPPER_SELECTED)}>
      <button
        type="button"
        role="tab"
        id={tabButtonId(props.id)}
        aria-selected={props.selected}
        aria-controls={props.controls}
        tabIndex={props.selected ? 0 : -1}
        onClick={props.onActivate}
        onKeyDown={props.onKeyDown}
        className={mergeClassNames(
          "ui-focus-ring flex h-full items-center gap-ui-1-5 rounded-ui-md pl-ui-2 pr-ui-1",
          props.selected ? "text-content-primary" : "text-content-secondary hover:text-content-primary",
        )}
      >
        {props.children}
      </button>
      <Button
        type="button"
        variant="ghost"
        size="icon"
        aria-label={props.closeLabel}
        title={props.closeLabel}
        onClick={props.onClose}
        className={mergeClassNames(
          "mr-ui-1 size-control-xs",
          !props.closeAlwaysShown &&
            "opacity-ui-hidden focus-visible:opacity-ui-visible group-focus-within:opacity-ui-visible group-hover:opacity-ui-visible",
        )}
      >
        <X aria-hidden="true" className="size-ui-3-5" />
      </Button>
    </div>
  );
}

export function DocumentTabs(props: DocumentTabsProps) {
  const { workspace } = props;
  const ui = workspace.ui;
  const update = useUpdate();
  const listRef = useRef<HTMLDivElement>(null);

  const [drag, setDrag] = useState<TabDrag | null>(null);
  const dragRef = useRef<TabDrag | null>(null);
  const boxesRef = useRef<TabBox[]>([]);
  const recorded = useRef<Map<string, number> | null>(null);
  const [settling, setSettling] = useState(false);
  const [scrolling, setScrolling] = useState(false);
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [menuTab, setMenuTab] = useState<string | null>(null);
  const refocus = useRef<string | null>(null);

  const documents = new Map<string, WorkspaceDocument>(workspace.documents.map((d) => [d.id, d]));
  const openIds = ui.openDocumentIds.filter((id) => documents.has(id));
  const tabs = stripTabs({ ...ui, openDocumentIds: openIds }, update.tabs);
  const applicationShown = update.activeTab !== null;
  const specialActive = ui.cookiesTabActive || ui.settingsTabActive || ui.variablesTabActive;
  const activeDocumentId = applicationShown || specialActive ? null : ui.activeDocumentId;
  const activeDocument = activeDocumentId === null ? undefined : documents.get(activeDocumentId);

  const setDragRecord = (next: TabDrag | null) => {
    dragRef.current = next;
    setDrag(next);
  };

  // Drag, settle and menu state belong to one workspace's tabs.
  useEffect(() => {
    dragRef.current = null;
    recorded.current = null;
    setDrag(null);
    setSettling(false);
    setMenuTab(null);
  }, [workspace.id]);

  useEffect(
    () => () => {
      if (scrollTimer.current !== null) clearTimeout(scrollTimer.current);
    },
    [],
  );

  const wrappers = () =>
    [...(listRef.current?.querySelectorAll<HTMLElement>(":scope > [data-document-id]") ?? [])].map((element) => ({
      id: element.dataset.documentId ?? "",
      element,
    }));

  // After a reorder, each tab glides from where it stood to its new place.
  useLayoutEffect(() => {
    const before = recorded.current;
    if (refocus.current !== null) {
      document.getElementById(tabButtonId(refocus.current))?.focus();
      refocus.current = null;
    }
    if (!before) return;
    recorded.current = null;
    setSettling(false);
    if (prefersReducedMotion()) return;
    const duration = cssTimeMs("--duration-normal", 200);
    const easing = getComputedStyle(document.documentElement).getPropertyValue("--easing-standard").trim() || "ease";
    for (const { id, element } of wrappers()) {
      const old = before.get(id);
      const now = element.getBoundingClientRect().left;
      if (old === undefined || old === now || typeof element.animate !== "function") continue;
      element.animate([{ transform: `translateX(${old - now}px)` }, { transform: "none" }], { duration, easing });
    }
  }, [ui.openDocumentIds]);

  const selection = [
    activeDocumentId,
    ui.cookiesTabActive,
    ui.settingsTabActive,
    ui.variablesTabActive,
    update.activeTab,
  ];
  const { overflow, remeasure, scrollStrip, onWheel } = useStripScroll(
    listRef,
    tabs.map((tab) => tab.id).join("\n"),
    JSON.stringify(selection),
  );
  const overflowing = overflow.before || overflow.after;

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
      if (target !== null) {
        refocus.current = tab.id;
        props.onReorder(tab.id, target);
      }
      return;
    }
    const to = arrowTarget(tabs.length, index, event.key);
    const next = to === null ? undefined : tabs[to];
    if (!next) return;
    event.preventDefault();
    activate(next);
    document.getElementById(tabButtonId(next.id))?.focus();
  };

  const onPointerDown = (id: string) => (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0 || !listRef.current) return;
    const boxes = wrappers().map(({ id: boxId, element }) => {
      const box = element.getBoundingClientRect();
      return { id: boxId, left: box.left, right: box.right, width: box.width };
    });
    const list = listRef.current.getBoundingClientRect();
    const threshold = cssLengthPx("--document-tab-drag-threshold", 4);
    const started = startTabDrag(boxes, id, event.pointerId, event.clientX, threshold, list);
    if (!started) return;
    boxesRef.current = boxes;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    setDragRecord(started);
  };

  const onPointerMove = (event: PointerEvent<HTMLButtonElement>) => {
    const current = dragRef.current;
    if (!current || event.pointerId !== current.pointerId) return;
    event.preventDefault();
    const next = moveTabDrag(current, boxesRef.current, event.clientX);
    if (next === current) return;
    if (!current.moved) props.onPin(current.id);
    setDragRecord(next);
  };

  const endDrag = (event: PointerEvent<HTMLButtonElement>) => {
    const current = dragRef.current;
    if (!current || event.pointerId !== current.pointerId) return undefined;
    setDragRecord(null);
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) {
      event.currentTarget.releasePointerCapture(event.pointerId);
    }
    return current;
  };

  const onPointerUp = (event: PointerEvent<HTMLButtonElement>) => {
    const current = endDrag(event);
    if (!current?.moved || current.target === current.source) return;
    const target = boxesRef.current[current.target];
    if (!target) return;
    recorded.current = new Map(wrappers().map(({ id, element }) => [id, element.getBoundingClientRect().left]));
    setSettling(true);
    props.onReorder(current.id, target.id);
  };

  const onScroll = () => {
    remeasure();
    setScrolling(true);
    if (scrollTimer.current !== null) clearTimeout(scrollTimer.current);
    scrollTimer.current = setTimeout(
      () => {
        scrollTimer.current = null;
        setScrolling(false);
      },
      2 * cssTimeMs("--duration-layout", 350),
    );
  };

  const showSave =
    !applicationShown &&
    activeDocument !== undefined &&
    activeDocument.kind !== "schema" &&
    (!activeDocument.saved || isDocumentDirty(activeDocument));
  const saveTitle = `${activeDocument?.saved ? "Save changes" : "Save document"} · ${SHORTCUTS.saveDocument.keys
    .map(keyLabel)
    .join("+")}`;

  return (
    <div className="flex h-control-lg shrink-0 items-center gap-ui-1 border-b border-border-subtle bg-yorl-base px-ui-1">
      {overflowing && <ScrollButton side="before" overflow={overflow} onScroll={scrollStrip} />}
      <div
        ref={listRef}
        role="tablist"
        aria-label="Open documents"
        onScroll={onScroll}
        onWheel={onWheel}
        className={mergeClassNames(
          "ui-document-tabs-scroll flex min-w-0 items-center gap-ui-1 overflow-x-auto overflow-y-hidden",
          scrolling && "ui-document-tabs-scrolling",
        )}
      >
        {tabs.map((tab, index) => {
          const onKeyDown = onTabKeyDown(tab, index);
          if (tab.kind === "document") {
            const document = documents.get(tab.id) as WorkspaceDocument;
            return (
              <DocumentTab
                key={tab.id}
                document={document}
                selected={activeDocumentId === tab.id}
                preview={ui.previewDocumentId === tab.id}
                translate={tabTranslation(drag, index)}
                dragging={drag?.id === tab.id && drag.moved}
                settling={settling}
                menuOpen={menuTab === tab.id}
                onMenuOpenChange={(open) => setMenuTab(open ? tab.id : null)}
                onActivate={() => activate(tab)}
                onKeyDown={onKeyDown}
                onPointerDown={onPointerDown(tab.id)}
                onPointerMove={onPointerMove}
                onPointerUp={onPointerUp}
                onPointerCancel={(event) => void endDrag(event)}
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
            const look = SPECIAL_LOOK[tab.which];
            const Icon = look.icon;
            const active =
              tab.which === "cookies"
                ? ui.cookiesTabActive
                : tab.which === "settings"
                  ? ui.settingsTabActive
                  : ui.variablesTabActive;
            const close =
              tab.which === "cookies"
                ? props.onCloseCookies
                : tab.which === "settings"
                  ? props.onCloseSettings
                  : props.onCloseVariables;
            return (
              <PlainTab
                key={tab.id}
                id={tab.id}
                selected={!applicationShown && active}
                controls="active-document-panel"
                closeLabel={look.closeLabel}
                onActivate={() => activate(tab)}
                onKeyDown={onKeyDown}
                onClose={close}
              >
                <Icon aria-hidden="true" className="size-ui-3-5 shrink-0 text-action-brand" />
                <span className="whitespace-nowrap">{look.text}</span>
                {tab.which === "cookies" && (
                  <span className="font-code text-ui-2xs text-action-brand">{props.cookieCount}</span>
                )}
              </PlainTab>
            );
          }
          return (
            <PlainTab
              key={tab.id}
              id={tab.id}
              selected={update.activeTab === tab.id}
              controls="application-update-panel"
              closeLabel="Close Release notes"
              closeAlwaysShown
              onActivate={() => activate(tab)}
              onKeyDown={onKeyDown}
              onClose={() => update.closeTab(tab.id)}
            >
              <span className="whitespace-nowrap">Release notes</span>
            </PlainTab>
          );
        })}
      </div>
      {overflowing && <ScrollButton side="after" overflow={overflow} onScroll={scrollStrip} />}
      <NewDocumentMenu
        defaultKind={ui.lastRequestKind}
        onNew={(kind) => props.onNew(kind)}
        onNewExtension={(type) => props.onNewExtension(type)}
        extensionTypes={props.extensionTypes ?? []}
      />
      <div className="flex-1" />
      {showSave && (
        <Button
          type="button"
          variant="ghost"
          size="icon"
          aria-label="Save document"
          title={saveTitle}
          onClick={props.onSave}
          className="mr-ui-1"
        >
          <Save aria-hidden="true" className="size-ui-4 text-action-brand" />
        </Button>
      )}
    </div>
  );
}
