// The header editor: the workspace's shared headers as a switchable read-only group, then the
// request's own rows with name suggestions and name validation.
import { ChevronDown } from "lucide-react";
import { useState } from "react";
import { mergeClassNames } from "@/lib/class-names";
import type { HeaderViewRow } from "@/engine";
import { nextRowId } from "@/model/request-rows";
import { KeyValueEditor } from "./key-value-editor";
import {
  COMMON_HEADER_NAMES,
  HEADER_NAME_MESSAGE,
  isEmptyRow,
  isValidHeaderName,
  type EditorRow,
} from "./key-value-rows";

export interface HeadersEditorProps {
  headers: readonly HeaderViewRow[];
  onHeadersChange: (headers: HeaderViewRow[]) => void;
  onWorkspaceHeaderEnabledChange: (workspaceHeaderId: string, enabled: boolean) => void;
  /** Holds a header's typing until it pauses (see the key-value editor). */
  holdTyping?: boolean;
}

type HeaderEditorRow = EditorRow & { source: HeaderViewRow };

const toEditorRow = (header: HeaderViewRow): HeaderEditorRow => ({
  id: header.id,
  key: header.name,
  value: header.value,
  enabled: header.enabled,
  readOnly: header.readOnly,
  readOnlyReason: header.readOnlyReason,
  secret: header.secret,
  hideReadOnlyIndicator: header.workspaceHeaderId !== undefined,
  source: header,
});

const toHeaderRow = (row: HeaderEditorRow): HeaderViewRow => ({
  ...row.source,
  id: row.id,
  name: row.key,
  value: row.value,
  enabled: row.enabled,
});

const emptyHeader = (rows: ReadonlyArray<{ id: string }>): HeaderEditorRow => {
  const source: HeaderViewRow = { id: nextRowId(rows, "header"), name: "", value: "", enabled: false };
  return { ...toEditorRow(source), source };
};

/** Read-only local rows first, then the editable ones, ending with one editable empty row. */
export function localHeaderRows(headers: readonly HeaderViewRow[]): HeaderEditorRow[] {
  const local = headers.filter((header) => header.workspaceHeaderId === undefined).map(toEditorRow);
  const readOnly = local.filter((row) => row.readOnly);
  const editable = local.filter((row) => !row.readOnly);
  const hasEmpty = editable.some(isEmptyRow);
  return [...readOnly, ...editable, ...(hasEmpty ? [] : [emptyHeader(headers)])];
}

export function HeadersEditor({
  headers,
  onHeadersChange,
  onWorkspaceHeaderEnabledChange,
  holdTyping,
}: HeadersEditorProps) {
  const [inheritedOpen, setInheritedOpen] = useState(true);
  const shared = headers.filter((header) => header.workspaceHeaderId !== undefined).map(toEditorRow);
  const local = localHeaderRows(headers);
  const switchShared = (row: HeaderEditorRow, enabled: boolean) => {
    if (row.source.workspaceHeaderId) onWorkspaceHeaderEnabledChange(row.source.workspaceHeaderId, enabled);
  };
  const common = {
    keyLabel: "header",
    keyPlaceholder: "Header-name",
    valuePlaceholder: "value",
    keyTextClassName: "text-syntax-property",
    valueFont: "code" as const,
    isKeyValid: isValidHeaderName,
    validationMessage: HEADER_NAME_MESSAGE,
    createEmptyEntry: emptyHeader,
  };
  return (
    <div className="flex flex-col gap-ui-2">
      {shared.length > 0 && (
        <div className="flex flex-col gap-ui-1">
          <button
            type="button"
            aria-expanded={inheritedOpen}
            onClick={() => setInheritedOpen((open) => !open)}
            className="ui-focus-ring flex items-center gap-ui-1 px-ui-1 text-ui-xs font-medium text-content-tertiary"
          >
            <ChevronDown
              aria-hidden="true"
              className={mergeClassNames("size-ui-3 transition-transform", !inheritedOpen && "-rotate-90")}
            />
            Inherited <span className="text-content-quaternary">{shared.length}</span>
          </button>
          {inheritedOpen && (
            <KeyValueEditor
              {...common}
              title={undefined}
              entries={shared}
              onEntriesChange={() => {}}
              onReadOnlyEnabledChange={switchShared}
            />
          )}
          <span className="px-ui-1 text-ui-xs font-medium text-content-tertiary">Local</span>
        </div>
      )}
      <KeyValueEditor
        {...common}
        holdTyping={holdTyping}
        keySuggestions={COMMON_HEADER_NAMES}
        entries={local}
        onEntriesChange={(rows) =>
          onHeadersChange([...headers.filter((h) => h.workspaceHeaderId !== undefined), ...rows.map(toHeaderRow)])
        }
      />
    </div>
  );
}
