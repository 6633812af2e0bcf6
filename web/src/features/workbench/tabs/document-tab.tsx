// One document tab: its badge and title, the marker of unsaved changes under its close button,
// and its context menu. Dragging and the keyboard are handled by the strip, which owns the order.
import { Clock, X } from "lucide-react";
import { useRef, type CSSProperties, type KeyboardEvent, type PointerEvent } from "react";
import { historyDateTime, isHistoricalDocument } from "@/features/history";
import {
  documentBadge,
  documentTitle,
  hasDocumentContent,
  isDocumentDirty,
  type WorkspaceDocument,
} from "@/model/workspace";
import { mergeClassNames } from "@/lib/class-names";
import { SHORTCUTS } from "@/lib/shortcuts";
import { Button, Menu, MenuItem, MenuSeparator, Tooltip } from "@/ui";
import { FileChangeMark, hasFileChange } from "../document/file-change-notice";
import { tabButtonId } from "./tab-order";

export const TAB_WRAPPER =
  "group relative flex h-control-md shrink-0 items-center rounded-ui-md border border-transparent text-ui-sm";
export const TAB_WRAPPER_SELECTED = "border-border-subtle bg-yorl-elevated";

export interface DocumentTabProps {
  document: WorkspaceDocument;
  selected: boolean;
  preview: boolean;
  translate: number;
  dragging: boolean;
  settling: boolean;
  menuOpen: boolean;
  onMenuOpenChange(open: boolean): void;
  onActivate(): void;
  onKeyDown(event: KeyboardEvent<HTMLButtonElement>): void;
  onPointerDown(event: PointerEvent<HTMLButtonElement>): void;
  onPointerMove(event: PointerEvent<HTMLButtonElement>): void;
  onPointerUp(event: PointerEvent<HTMLButtonElement>): void;
  onPointerCancel(event: PointerEvent<HTMLButtonElement>): void;
  onPin(): void;
  onClose(): void;
  onNew(): void;
  onDuplicate(): void;
  onCloseOther(): void;
  onCloseAll(): void;
}

function tabTooltip(document: WorkspaceDocument, title: string): string {
  if (!isHistoricalDocument(document)) return title;
  return `${title} · ${historyDateTime(document.historical.startedAt)}`;
}

export function DocumentTab(props: DocumentTabProps) {
  const { document, selected } = props;
  const title = documentTitle(document);
  const badge = documentBadge(document);
  const dirty = isDocumentDirty(document);
  const tabRef = useRef<HTMLButtonElement>(null);
  return (
    <div
      data-document-id={document.id}
      style={{ "--document-tab-translate-x": `${props.translate}px` } as CSSProperties}
      onContextMenu={(event) => {
        event.preventDefault();
        props.onMenuOpenChange(true);
      }}
      className={mergeClassNames(
        TAB_WRAPPER,
        "ui-sortable-tab cursor-grab",
        selected && TAB_WRAPPER_SELECTED,
        props.dragging && "ui-sortable-tab-dragging z-10",
        props.settling && "ui-sortable-tab-settling",
      )}
    >
      <Tooltip content={tabTooltip(document, title)} suppressed={props.menuOpen || props.dragging}>
        <button
          ref={tabRef}
          type="button"
          role="tab"
          id={tabButtonId(document.id)}
          aria-selected={selected}
          aria-controls="active-document-panel"
          tabIndex={selected ? 0 : -1}
          onClick={props.onActivate}
          onDoubleClick={props.onPin}
          onKeyDown={props.onKeyDown}
          onPointerDown={props.onPointerDown}
          onPointerMove={props.onPointerMove}
          onPointerUp={props.onPointerUp}
          onPointerCancel={props.onPointerCancel}
          className={mergeClassNames(
            "ui-focus-ring flex h-full max-w-ui-document-tab touch-none items-center gap-ui-1-5 rounded-ui-md pl-ui-2 pr-ui-1",
            selected ? "text-content-primary" : "text-content-secondary hover:text-content-primary",
          )}
        >
          {isHistoricalDocument(document) && (
            <Clock role="img" aria-label="Historical execution" className="size-ui-3-5 shrink-0" />
          )}
          <span className={mergeClassNames("ui-document-method shrink-0 font-code text-ui-2xs", badge.className)}>
            {badge.label}
          </span>
          <span data-document-name className={mergeClassNames("min-w-0 truncate", props.preview && "italic")}>
            {title}
          </span>
          {!document.saved && !hasDocumentContent(document) && <span className="sr-only">Blank request</span>}
          {hasFileChange(document) && <FileChangeMark />}
        </button>
      </Tooltip>
      <span className="relative mr-ui-1 flex size-control-xs shrink-0 items-center justify-center">
        {dirty && (
          <span
            title={document.saved ? "Unsaved changes" : "Draft"}
            className="size-ui-1-5 rounded-full bg-action-brand group-focus-within:opacity-ui-hidden group-hover:opacity-ui-hidden"
          />
        )}
        <Tooltip content={`Close ${title}`}>
          <Button
            type="button"
            variant="ghost"
            size="icon"
            aria-label={`Close ${title}`}
            onClick={props.onClose}
            className="absolute inset-ui-0 size-control-xs opacity-ui-hidden focus-visible:opacity-ui-visible group-focus-within:opacity-ui-visible group-hover:opacity-ui-visible"
          >
            <X aria-hidden="true" className="size-ui-3-5" />
          </Button>
        </Tooltip>
      </span>
      <Menu
        label={`Tab actions for ${title}`}
        open={props.menuOpen}
        onOpenChange={props.onMenuOpenChange}
        returnFocus={tabRef}
        className="w-ui-context-menu"
      >
        <MenuItem shortcut={SHORTCUTS.newDocument} onSelect={props.onNew}>
          New request
        </MenuItem>
        <MenuItem shortcut={SHORTCUTS.duplicateDocument} onSelect={props.onDuplicate}>
          Duplicate tab
        </MenuItem>
        <MenuSeparator />
        <MenuItem shortcut={SHORTCUTS.closeDocument} onSelect={props.onClose}>
          Close tab
        </MenuItem>
        <MenuItem shortcut={SHORTCUTS.closeOtherDocuments} onSelect={props.onCloseOther}>
          Close other tabs
        </MenuItem>
        <MenuItem shortcut={SHORTCUTS.closeAllDocuments} onSelect={props.onCloseAll}>
          Close all tabs
        </MenuItem>
      </Menu>
    </div>
  );
}
