// One document of the sidebar: opens on click, pins on double click, carries its id (and the
// selection) when dragged, takes drops before or after itself, and has its actions menu.
import { documentBadge, documentTitle, isRequestDocument, type WorkspaceDocument } from "@/model/workspace";
import { mergeClassNames } from "@/lib/class-names";
import { Popover, PopoverAnchor, Tooltip } from "@/ui";
import type { DropPosition } from "../document-actions";
import { DeleteConfirmation, DocumentActionsMenu, useRowActions, type RowActions } from "./row-actions";
import { useRowDrag } from "./row-drag";
import { GuideLines, type RowPlace } from "./folder-node";
import { useSidebar } from "./sidebar-context";
import { FileChangeMark, hasFileChange } from "../document/file-change-notice";

export interface DocumentRowProps {
  document: WorkspaceDocument;
  /** A row of the "Drafts" section. */
  draft?: boolean;
  /** Depth of the enclosing folder; absent at the root and in the flat sections. */
  depth?: number;
  /** Rows of the tree take part in the selection and in reordering; section rows do not. */
  inTree?: boolean;
  /** Where the list box draws the row. */
  place: RowPlace;
  /** How many folders or sections enclose the row, each drawing its guide line. */
  guides: number;
}

const ROW_PADDING_ROOT = "var(--space-2)";
const rowPadding = (depth: number) => `calc(var(--space-7) + ${depth} * var(--space-7))`;

interface RowButtonProps {
  document: WorkspaceDocument;
  depth: number | undefined;
  inTree: boolean;
  draggable: boolean;
  active: boolean;
  row: RowActions;
}

/** The row's face: the method or kind badge and the name; opens, pins and selects. */
function RowButton({ document, depth, inTree, draggable, active, row }: RowButtonProps) {
  const sidebar = useSidebar();
  const { actions } = sidebar;
  const id = document.id;
  const title = documentTitle(document);
  const badge = documentBadge(document);
  const url = isRequestDocument(document) ? document.request.url : "";
  return (
    <Tooltip
      content={isRequestDocument(document) && url !== "" ? url : title}
      suppressed={row.menuOpen || row.confirming}
    >
      <button
        type="button"
        aria-current={active ? "page" : undefined}
        draggable={draggable}
        data-tree-row=""
        onClick={(event) => {
          if (inTree) sidebar.select(id, event.shiftKey);
          if (!inTree || !event.shiftKey) actions.onOpen(id);
        }}
        onDoubleClick={() => actions.onPin(id)}
        onKeyDown={row.onKeyDown}
        style={{ paddingLeft: depth === undefined ? ROW_PADDING_ROOT : rowPadding(depth) }}
        className={mergeClassNames(
          "ui-focus-ring flex h-control-sm min-w-0 flex-1 items-center gap-ui-2 rounded-ui-md pr-ui-1 text-left text-ui-sm",
          active ? "text-content-primary" : "text-content-secondary",
        )}
      >
        <span className={mergeClassNames("ui-document-method w-ui-10 shrink-0 font-code text-ui-2xs", badge.className)}>
          {badge.label}
        </span>
        <span data-document-name="" className="min-w-0 flex-1 truncate">
          {title}
        </span>
        {hasFileChange(document) && <FileChangeMark />}
      </button>
    </Tooltip>
  );
}

function DropIndicator({ position }: { position: DropPosition }) {
  return (
    <span
      aria-hidden="true"
      data-drop-indicator={position}
      className={mergeClassNames(
        "pointer-events-none absolute left-ui-2 right-ui-0 h-px bg-action-brand",
        position === "before" ? "top-ui-0" : "bottom-ui-0",
      )}
    />
  );
}

export function DocumentRow({ document, draft = false, depth, inTree = false, place, guides }: DocumentRowProps) {
  const sidebar = useSidebar();
  const id = document.id;
  const title = documentTitle(document);
  const schema = document.kind === "schema";
  const draggable = !draft && !schema;
  const active = sidebar.activeId === id;
  const selected = inTree && sidebar.selection.includes(id);
  const row = useRowActions(id, draft);
  const drag = useRowDrag({ id, draggable, dropTarget: inTree && !draft && !schema });

  return (
    <Popover open={row.confirming} onOpenChange={row.setConfirming}>
      <PopoverAnchor asChild>
        <div
          ref={drag.rowRef}
          data-sidebar-document-id={id}
          data-saved={document.saved}
          data-selected={selected ? "true" : undefined}
          {...drag.handlers}
          onContextMenu={(event) => {
            event.preventDefault();
            event.stopPropagation();
            row.setMenuOpen(true);
          }}
          onFocus={place.onFocus}
          data-index={place.index}
          style={place.style}
          className={mergeClassNames(
            place.className,
            "group flex items-center rounded-ui-md hover:bg-yorl-highlight",
            (active || selected) && "bg-yorl-highlight",
          )}
        >
          <GuideLines levels={guides} />
          <RowButton
            document={document}
            depth={depth}
            inTree={inTree}
            draggable={draggable}
            active={active}
            row={row}
          />
          <DocumentActionsMenu
            id={id}
            title={title}
            draft={draft}
            movable={!schema}
            folderId={sidebar.tree.parentOf(document)}
            row={row}
          />
          {drag.indicator && <DropIndicator position={drag.indicator} />}
        </div>
      </PopoverAnchor>
      <DeleteConfirmation title={title} row={row} />
    </Popover>
  );
}
