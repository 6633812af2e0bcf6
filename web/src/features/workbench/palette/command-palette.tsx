// The workbench's one search box: the commands that fit the active tab above every document of
// the workspace, narrowed as the user types, run or opened with Enter or a click.
import { FileCodeCorner, Search } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { mergeClassNames } from "@/lib/class-names";
import type { ShortcutEntry } from "@/lib/shortcuts";
import {
  documentBadge,
  documentGroup,
  documentTitle,
  hasDocumentContent,
  isRequestDocument,
  type Workspace,
} from "@/model/workspace";
import { Input, ModalDialog, ShortcutHint } from "@/ui";

export interface QuickAction {
  id: string;
  title: string;
  icon: ReactNode;
  shortcut?: ShortcutEntry;
  run: () => void;
}

export interface PaletteEntry extends QuickAction {
  group: string;
  search: string;
}

export const QUICK_ACTIONS_GROUP = "Quick actions";

type PaletteWorkspace = Pick<Workspace, "documents" | "name" | "environments" | "activeEnvironmentId">;

/** Every row of the palette for the query, in the order shown. */
export function paletteEntries(
  workspace: PaletteWorkspace,
  actions: readonly QuickAction[],
  onOpenDocument: (id: string) => void,
  query: string,
): PaletteEntry[] {
  const rows: PaletteEntry[] = actions.map((action) => ({
    ...action,
    group: QUICK_ACTIONS_GROUP,
    search: action.title,
  }));
  const listed = workspace.documents
    .filter((document) => document.saved || hasDocumentContent(document))
    .map((document, index) => ({ document, index, group: documentGroup(document) }));
  // A stable sort by group name keeps the workspace's order inside each group.
  listed.sort((a, b) => a.group.localeCompare(b.group) || a.index - b.index);
  for (const { document, group } of listed) {
    const badge = documentBadge(document);
    const title = documentTitle(document);
    const tail = isRequestDocument(document) ? document.request.url : "schema";
    rows.push({
      id: document.id,
      title,
      group,
      search: `${title} ${badge.label} ${tail}`,
      icon: <FileCodeCorner aria-hidden="true" className={mergeClassNames("size-ui-4", badge.className)} />,
      run: () => onOpenDocument(document.id),
    });
  }
  const needle = query.toLowerCase();
  return needle === "" ? rows : rows.filter((row) => row.search.toLowerCase().includes(needle));
}

export interface CommandPaletteProps {
  workspace: PaletteWorkspace;
  actions: readonly QuickAction[];
  onOpenDocument: (documentId: string) => void;
  onClose: () => void;
}

export function CommandPalette({ workspace, actions, onOpenDocument, onClose }: CommandPaletteProps) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const rows = paletteEntries(workspace, actions, onOpenDocument, query);
  const listRef = useRef<HTMLDivElement>(null);
  const fieldRef = useRef<HTMLInputElement>(null);
  // The dialog opens (and gives its first control the focus) before this runs.
  useEffect(() => fieldRef.current?.focus({ preventScroll: true }), []);
  const environment = workspace.environments.find((e) => e.id === workspace.activeEnvironmentId);

  useEffect(() => {
    const row = listRef.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`);
    row?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  const runRow = (index: number) => {
    const row = rows[index];
    if (!row) return;
    onClose();
    row.run();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (rows.length === 0) return;
      const step = event.key === "ArrowDown" ? 1 : -1;
      setSelected((current) => (current + step + rows.length) % rows.length);
    } else if (event.key === "Enter") {
      event.preventDefault();
      runRow(selected);
    }
  };

  const active = rows[selected];
  return (
    <ModalDialog title="Search documents and commands" onClose={onClose} className="w-ui-dialog">
      <div className="relative border-b border-border px-ui-3 py-ui-2">
        <Search
          aria-hidden="true"
          className="pointer-events-none absolute left-ui-5 top-1/2 size-ui-4 -translate-y-1/2 text-content-tertiary"
        />
        <Input
          ref={fieldRef}
          autoFocus
          role="combobox"
          aria-label="Search commands"
          aria-expanded={true}
          aria-controls="command-results"
          aria-autocomplete="list"
          aria-activedescendant={active ? `command-${active.id}` : undefined}
          placeholder="Search requests, commands, or shortcuts…"
          className="pl-ui-8"
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            setSelected(0);
          }}
          onKeyDown={onKeyDown}
        />
      </div>
      <div
        ref={listRef}
        id="command-results"
        role="listbox"
        aria-label="Commands and documents"
        className="max-h-ui-palette overflow-y-auto p-ui-1"
      >
        {rows.length === 0 && (
          <p className="px-ui-3 py-ui-4 text-ui-sm text-content-tertiary">No matching commands or documents.</p>
        )}
        {rows.map((row, index) => (
          <div key={row.id} role="presentation">
            {(index === 0 || rows[index - 1]?.group !== row.group) && (
              <div role="presentation" className="px-ui-3 pb-ui-1 pt-ui-2 text-ui-2xs text-content-tertiary">
                {row.group}
              </div>
            )}
            <div
              id={`command-${row.id}`}
              role="option"
              aria-selected={index === selected}
              data-index={index}
              onMouseMove={() => {
                if (index !== selected) setSelected(index);
              }}
              onClick={() => runRow(index)}
              className={mergeClassNames(
                "flex cursor-default items-center gap-ui-2 rounded-ui-md px-ui-3 py-ui-1-5 text-ui-sm text-content-secondary",
                index === selected && "bg-yorl-highlight text-content-primary",
              )}
            >
              {row.icon}
              <span className="min-w-0 flex-1 truncate">{row.title}</span>
              {row.shortcut && <ShortcutHint keys={row.shortcut.keys} />}
            </div>
          </div>
        ))}
      </div>
      <div className="flex items-center justify-between border-t border-border px-ui-4 py-ui-2 text-ui-2xs text-content-tertiary">
        <span className="truncate">
          {workspace.name} · {environment ? environment.name : "No environment"}
        </span>
        <span>↑ ↓ Navigate · Enter Select · Esc Close</span>
      </div>
    </ModalDialog>
  );
}
