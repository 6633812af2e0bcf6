// The "Documents" activity of the sidebar: search, the new-document menu, the folder tree of the
// saved documents, the flat sections of schema connections and drafts, and the project folder.
// The tree and the sections are one flat list of rows of which only those in view are drawn: a
// project of ten thousand documents drew every row and held the start for many seconds.
import { FolderOpen, Search } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { specialTabOf } from "@/model/workspace";
import { Button, Input } from "@/ui";
import { NewDocumentMenu } from "../palette/new-document-menu";
import { useRowList } from "./row-list";
import { SidebarContext, type DocumentSidebarProps, type SidebarContextValue } from "./sidebar-context";
import { deriveSidebar, type SidebarDerivation } from "./sidebar-derivation";
import { DrawnRows } from "./sidebar-rows";
import { toggleSelected } from "./tree";

export type { DocumentSidebarProps } from "./sidebar-context";

export function DocumentSidebar(props: DocumentSidebarProps) {
  const { workspace } = props;
  const [query, setQuery] = useState("");
  const [selection, setSelection] = useState<readonly string[]>([]);
  const [dropFolder, setDropFolder] = useState<string | null>(null);
  const [closed, setClosed] = useState<ReadonlySet<string>>(() => new Set());

  // Each derivation starts from the one before, so that a change of a few documents costs what
  // they change rather than what the workspace holds.
  const previous = useRef<SidebarDerivation | null>(null);
  const derived = useMemo(
    () => (previous.current = deriveSidebar(previous.current, workspace, query, closed)),
    [workspace, query, closed],
  );
  const { listing, tree, rows } = derived;
  const folders = tree.folders;
  const folderById = useMemo(() => new Map(folders.map((f) => [f.id, f])), [folders]);
  const list = useRowList(rows, derived.shape, query);
  const ui = workspace.ui;
  const activeId = specialTabOf(ui) === null ? ui.activeDocumentId : null;

  // A drag that ends anywhere (dropped elsewhere, or cancelled) leaves no folder highlighted.
  useEffect(() => {
    const clear = () => setDropFolder(null);
    window.addEventListener("dragend", clear);
    window.addEventListener("drop", clear);
    return () => {
      window.removeEventListener("dragend", clear);
      window.removeEventListener("drop", clear);
    };
  }, []);

  const toggle = (key: string) =>
    setClosed((current) => {
      const next = new Set(current);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  const context: SidebarContextValue = {
    actions: props,
    tree,
    folders: tree.folders,
    activeId,
    selection,
    select: (id, shift) => setSelection((current) => (shift ? toggleSelected(current, id) : [])),
    clearSelection: () => setSelection([]),
    toggleFolder: toggle,
    dropFolder,
    setDropFolder,
  };

  const empty = rows.length === 0;

  return (
    <SidebarContext.Provider value={context}>
      <aside
        id="workspace-sidebar"
        aria-label="Workspace documents"
        className="flex h-full w-ui-sidebar-dynamic min-w-ui-sidebar-min max-w-ui-sidebar-max flex-col bg-yorl-base"
      >
        <div className="flex items-center gap-ui-1 p-ui-2">
          <div className="relative min-w-0 flex-1">
            <Search
              aria-hidden="true"
              className="pointer-events-none absolute left-ui-2 top-1/2 size-ui-3-5 -translate-y-1/2 text-content-tertiary"
            />
            <Input
              type="search"
              aria-label="Search documents"
              placeholder="Search documents…"
              value={query}
              onChange={(event) => setQuery(event.target.value)}
              className="h-control-sm pl-ui-7 text-ui-sm"
            />
          </div>
          <NewDocumentMenu
            onNew={(kind) => props.onNew(kind)}
            onNewExtension={(type) => props.onNewExtension(type)}
            onNewFolder={() => props.onNewFolder()}
            extensionTypes={props.extensionTypes ?? []}
          />
        </div>
        {/* Sized by the sidebar, never by its rows: the column it stands in grows to its content,
            so a list box of every row's height would stretch the whole sidebar instead of
            scrolling (and bring every row into view). */}
        <div
          ref={list.scrollRef}
          className="ui-subtle-scrollbar min-h-0 flex-1 overflow-y-auto px-ui-1 pb-ui-2 contain-size"
        >
          <div ref={list.listRef} className="relative" style={{ height: list.height }} onKeyDown={list.onKeyDown}>
            <DrawnRows
              drawn={list.drawn}
              folders={folderById}
              options={{
                place: list.place,
                showDiscardAll: listing.showDiscardAll,
                onDiscardAll: props.onDiscardAll,
                toggle,
              }}
            />
          </div>
          {empty && (
            <p className="px-ui-2 py-ui-3 text-ui-sm text-content-tertiary">
              {query !== "" ? "No matching documents." : "Create a request or folder to get started."}
            </p>
          )}
        </div>
        <div className="border-t border-border-subtle p-ui-1">
          <Button
            type="button"
            variant="ghost"
            size="sm"
            onClick={props.onOpenFolder}
            className="w-full min-w-0 justify-start"
          >
            <FolderOpen aria-hidden="true" className="size-ui-4 shrink-0" />
            <span className="min-w-0 truncate">{`${workspace.name} · Local workspace`}</span>
          </Button>
        </div>
      </aside>
    </SidebarContext.Provider>
  );
}
