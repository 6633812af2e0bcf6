// The "Documents" activity of the sidebar: search, the new-document menu, the folder tree of the
// saved documents, the flat sections of schema connections and drafts, and the project folder.
import { FolderOpen, Search, Trash2 } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import type { WorkspaceDocument } from "@/model/workspace";
import { Button, Input } from "@/ui";
import { NewDocumentMenu } from "../palette/new-document-menu";
import { DocumentRow } from "./document-row";
import { CollapseChevron, GuidedContent, TreeItems } from "./folder-node";
import { SidebarContext, type DocumentSidebarProps, type SidebarContextValue } from "./sidebar-context";
import { listSidebar, SidebarTree, toggleSelected } from "./tree";

export type { DocumentSidebarProps } from "./sidebar-context";

interface SidebarSectionProps {
  label: string;
  documents: readonly WorkspaceDocument[];
  showDiscardAll?: boolean;
  onDiscardAll?: () => void;
}

function SidebarSection({ label, documents, showDiscardAll = false, onDiscardAll }: SidebarSectionProps) {
  const [expanded, setExpanded] = useState(true);
  if (documents.length === 0) return null;
  const drafts = label === "Drafts";
  return (
    <section aria-label={label} className="mt-ui-2">
      <div className="flex items-center pr-ui-1">
        <button
          type="button"
          aria-expanded={expanded}
          onClick={() => setExpanded((open) => !open)}
          className="ui-focus-ring flex h-control-sm min-w-0 flex-1 items-center gap-ui-1-5 rounded-ui-md px-ui-2 text-left text-ui-xs font-medium text-content-tertiary hover:text-content-secondary"
        >
          <CollapseChevron expanded={expanded} />
          <span className="min-w-0 flex-1 truncate">{label}</span>
          <span className="font-code text-ui-2xs">{documents.length}</span>
        </button>
        {drafts && showDiscardAll && (
          <Button
            type="button"
            variant="ghost"
            size="icon"
            aria-label="Discard all drafts"
            title="Discard all drafts"
            onClick={onDiscardAll}
            className="size-control-xs text-accent-red hover:text-accent-red"
          >
            <Trash2 aria-hidden="true" className="size-ui-3-5" />
          </Button>
        )}
      </div>
      <GuidedContent expanded={expanded} depth={0}>
        {documents.map((document) => (
          <DocumentRow key={document.id} document={document} depth={0} draft={drafts} />
        ))}
      </GuidedContent>
    </section>
  );
}

export function DocumentSidebar(props: DocumentSidebarProps) {
  const { workspace } = props;
  const [query, setQuery] = useState("");
  const [selection, setSelection] = useState<readonly string[]>([]);
  const [dropFolder, setDropFolder] = useState<string | null>(null);

  const listing = useMemo(() => listSidebar(workspace, query), [workspace, query]);
  const tree = useMemo(() => new SidebarTree(workspace, listing.tree, query), [workspace, listing.tree, query]);
  const ui = workspace.ui;
  const activeId = ui.cookiesTabActive || ui.settingsTabActive || ui.variablesTabActive ? null : ui.activeDocumentId;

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

  const context: SidebarContextValue = {
    actions: props,
    tree,
    folders: tree.folders,
    activeId,
    selection,
    select: (id, shift) => setSelection((current) => (shift ? toggleSelected(current, id) : [])),
    clearSelection: () => setSelection([]),
    dropFolder,
    setDropFolder,
  };

  const root = tree.children(null);
  const empty = root.length === 0 && listing.schemas.length === 0 && listing.drafts.length === 0;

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
        <div className="ui-subtle-scrollbar min-h-0 flex-1 overflow-y-auto px-ui-1 pb-ui-2">
          <div role="group" aria-label="Documents" data-testid="document-tree">
            <TreeItems items={root} depth={undefined} />
          </div>
          <SidebarSection label="Schema Connections" documents={listing.schemas} />
          <SidebarSection
            label="Drafts"
            documents={listing.drafts}
            showDiscardAll={listing.showDiscardAll}
            onDiscardAll={props.onDiscardAll}
          />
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
