// The document tree of the sidebar in its plain form: folders with their documents in the
// workspace's sidebar order, schema connections apart, and every action as a visible control.
import type { DocumentTypeRecord } from "@/features/extensions";
import { documentTitle, type Workspace, type WorkspaceDocument } from "@/features/workspaces/model";
import type { Resource } from "@/features/workspaces/schema";
import { Button } from "@/ui";
import type { DropPosition, NewDocumentKind } from "../document-actions";

type Folder = Extract<Resource, { kind: "folder" }>;

export interface DocumentSidebarProps {
  workspace: Workspace;
  extensionTypes: readonly DocumentTypeRecord[];
  onOpen(id: string): void;
  onPin(id: string): void;
  onNew(kind?: NewDocumentKind, folderId?: string): void;
  onNewExtension(type: string, folderId?: string): void;
  onNewFolder(parentId?: string): void;
  onDuplicate(id: string): void;
  onDiscard(id: string): void;
  onDiscardAll(): void;
  onDelete(id: string): void;
  onRename(id: string): void;
  onMoveDocument(id: string, folderId?: string): void;
  onMoveDocuments(ids: readonly string[], folderId?: string): void;
  onReorderDocument(draggedId: string, targetId: string, position: DropPosition): void;
  onMoveFolder(id: string, parentId?: string): void;
  onRenameFolder(id: string): void;
  onDeleteFolder(id: string): void;
  onOpenFolder(): void;
}

const ROOT = "";

function foldersOf(workspace: Workspace): Folder[] {
  return (workspace.extraResources ?? []).filter((r): r is Folder => r.kind === "folder");
}

/** Folder paths for the "Move to" choices: "Parent / Child". */
function folderLabels(folders: readonly Folder[]): Map<string, string> {
  const byId = new Map(folders.map((f) => [f.id, f]));
  const labels = new Map<string, string>();
  for (const folder of folders) {
    const names: string[] = [];
    const seen = new Set<string>();
    let current: Folder | undefined = folder;
    while (current && !seen.has(current.id)) {
      seen.add(current.id);
      names.unshift(current.name);
      current = current.folderId ? byId.get(current.folderId) : undefined;
    }
    labels.set(folder.id, names.join(" / "));
  }
  return labels;
}

function ordered<T extends { id: string }>(items: readonly T[], order: readonly string[]): T[] {
  const rank = new Map(order.map((id, at) => [id, at]));
  return items
    .map((item, at) => ({ item, at, rank: rank.get(item.id) ?? order.length + at }))
    .sort((a, b) => a.rank - b.rank)
    .map((entry) => entry.item);
}

export function DocumentSidebar(props: DocumentSidebarProps) {
  const { workspace } = props;
  const folders = foldersOf(workspace);
  const labels = folderLabels(folders);
  const order = workspace.ui.sidebarItemOrder.length > 0 ? workspace.ui.sidebarItemOrder : workspace.ui.documentOrder;
  const listed = ordered(
    workspace.documents.filter((d) => d.kind !== "schema" && !("historical" in d && d.historical)),
    order,
  );
  const connections = workspace.documents.filter((d) => d.kind === "schema");
  const known = new Set(folders.map((f) => f.id));
  const parentOf = (item: { folderId?: string }) =>
    item.folderId !== undefined && known.has(item.folderId) ? item.folderId : ROOT;

  const moveChoices = (current: string, exclude?: string) => (
    <>
      <option value={ROOT}>Workspace root</option>
      {folders
        .filter((f) => f.id !== exclude)
        .map((f) => (
          <option key={f.id} value={f.id} disabled={f.id === current}>
            {labels.get(f.id)}
          </option>
        ))}
    </>
  );

  const documentRow = (document: WorkspaceDocument) => {
    const title = documentTitle(document);
    const active = workspace.ui.activeDocumentId === document.id;
    return (
      <li key={document.id} data-document-id={document.id} data-saved={document.saved} className="flex flex-col gap-1">
        <div className="flex items-center gap-1">
          <Button
            type="button"
            size="sm"
            variant="ghost"
            aria-current={active ? "page" : undefined}
            onClick={() => props.onOpen(document.id)}
            onDoubleClick={() => props.onPin(document.id)}
            className="min-w-0 flex-1 justify-start truncate"
          >
            <span data-document-name="">{title}</span>
            {!document.saved && <span className="ml-1 text-content-tertiary">(draft)</span>}
          </Button>
        </div>
        <div className="flex flex-wrap items-center gap-1 pl-2">
          <Button
            type="button"
            size="xs"
            variant="ghost"
            aria-label={`Rename ${title}`}
            onClick={() => props.onRename(document.id)}
          >
            Rename
          </Button>
          <Button
            type="button"
            size="xs"
            variant="ghost"
            aria-label={`Duplicate ${title}`}
            onClick={() => props.onDuplicate(document.id)}
          >
            Duplicate
          </Button>
          <Button
            type="button"
            size="xs"
            variant="ghost"
            aria-label={`Delete ${title}`}
            onClick={() => props.onDelete(document.id)}
          >
            Delete
          </Button>
          {folders.length > 0 && document.kind !== "schema" && (
            <select
              aria-label={`Move ${title} to`}
              value={parentOf(document)}
              onChange={(event) => props.onMoveDocument(document.id, event.target.value || undefined)}
              className="rounded border border-border-subtle bg-yorl-elevated text-ui-2xs"
            >
              {moveChoices(parentOf(document))}
            </select>
          )}
        </div>
      </li>
    );
  };

  const folderItem = (folder: Folder): React.ReactNode => (
    <li key={folder.id} data-folder-id={folder.id} className="flex flex-col gap-1">
      <div className="flex flex-wrap items-center gap-1">
        <span data-folder-name="" className="font-medium">
          {folder.name}
        </span>
        <Button
          type="button"
          size="xs"
          variant="ghost"
          aria-label={`New request in ${folder.name}`}
          onClick={() => props.onNew("http", folder.id)}
        >
          New request
        </Button>
        <Button
          type="button"
          size="xs"
          variant="ghost"
          aria-label={`New folder in ${folder.name}`}
          onClick={() => props.onNewFolder(folder.id)}
        >
          New folder
        </Button>
        <Button
          type="button"
          size="xs"
          variant="ghost"
          aria-label={`Rename folder ${folder.name}`}
          onClick={() => props.onRenameFolder(folder.id)}
        >
          Rename
        </Button>
        <Button
          type="button"
          size="xs"
          variant="ghost"
          aria-label={`Delete folder ${folder.name}`}
          onClick={() => props.onDeleteFolder(folder.id)}
        >
          Delete
        </Button>
        {folders.length > 1 && (
          <select
            aria-label={`Move folder ${folder.name} to`}
            value={parentOf(folder)}
            onChange={(event) => props.onMoveFolder(folder.id, event.target.value || undefined)}
            className="rounded border border-border-subtle bg-yorl-elevated text-ui-2xs"
          >
            {moveChoices(parentOf(folder), folder.id)}
          </select>
        )}
      </div>
      {branch(folder.id)}
    </li>
  );

  function branch(parent: string): React.ReactNode {
    const inner = ordered(
      folders.filter((f) => parentOf(f) === parent),
      order,
    );
    const documents = listed.filter((d) => parentOf(d) === parent);
    if (inner.length === 0 && documents.length === 0) return null;
    return (
      <ul role="group" className={parent === ROOT ? "flex flex-col gap-1" : "ml-3 flex flex-col gap-1"}>
        {inner.map(folderItem)}
        {documents.map(documentRow)}
      </ul>
    );
  }

  return (
    <aside
      id="workspace-sidebar"
      aria-label="Workspace documents"
      className="flex h-full flex-col gap-2 overflow-auto p-2"
    >
      <div className="flex flex-wrap gap-1">
        <Button type="button" size="sm" onClick={() => props.onNew("http")}>
          New request
        </Button>
        <Button type="button" size="sm" variant="secondary" onClick={() => props.onNew("graphql")}>
          New GraphQL
        </Button>
        <Button type="button" size="sm" variant="secondary" onClick={() => props.onNewFolder()}>
          New folder
        </Button>
        {props.extensionTypes.map((type) => (
          <Button
            key={type.extensionType}
            type="button"
            size="sm"
            variant="secondary"
            onClick={() => props.onNewExtension(type.extensionType)}
          >
            New {type.label}
          </Button>
        ))}
        <Button type="button" size="sm" variant="ghost" onClick={props.onOpenFolder}>
          Open folder
        </Button>
      </div>
      <nav aria-label="Documents" data-testid="document-tree">
        {branch(ROOT)}
      </nav>
      <section aria-label="Schema Connections" className="flex flex-col gap-1">
        <div className="flex items-center gap-1">
          <span className="text-ui-sm font-medium">Schema Connections</span>
          <Button type="button" size="xs" variant="ghost" onClick={() => props.onNew("schema")}>
            New schema
          </Button>
        </div>
        {connections.length > 0 && <ul className="flex flex-col gap-1">{connections.map(documentRow)}</ul>}
      </section>
      {workspace.documents.some((d) => !d.saved) && (
        <Button type="button" size="xs" variant="ghost" onClick={props.onDiscardAll}>
          Discard all drafts
        </Button>
      )}
    </aside>
  );
}
