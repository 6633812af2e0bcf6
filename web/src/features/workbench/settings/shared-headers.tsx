// Headers that every request of the workspace (of their scope) carries, edited as key-value rows
// that always end in one empty row to type a new header into.
import { useState } from "react";
import { KeyValueEditor, COMMON_HEADER_NAMES, isValidHeaderName } from "@/fields";
import { REQUEST_SCOPE_OPTIONS } from "@/model/request-defaults";
import {
  emptyHeaderRow,
  HEADER_NAME_INVALID,
  headersFromRows,
  sharedHeaderRows,
  type RequestConfig,
  type SharedHeaderRow,
} from "./settings-rules";

export function SharedHeadersSection({
  config,
  onConfigChange,
}: {
  config: RequestConfig;
  onConfigChange(config: RequestConfig): void;
}) {
  const [trailingId, setTrailingId] = useState(() => crypto.randomUUID());
  const rows = sharedHeaderRows(config.headers, trailingId);
  return (
    <div className="flex flex-col gap-ui-3">
      <div>
        <h2 className="text-ui-md font-semibold text-content-primary">Shared headers</h2>
        <p className="text-ui-sm text-content-secondary">
          The final empty row creates a header. Local request headers with the same name take precedence.
        </p>
      </div>
      <div className="rounded-ui-lg border border-border-subtle p-ui-2">
        <KeyValueEditor<SharedHeaderRow>
          entries={rows}
          createEmptyEntry={() => emptyHeaderRow(trailingId)}
          onEntriesChange={(next) => {
            const { headers, trailingUsed } = headersFromRows(next, trailingId);
            if (trailingUsed) setTrailingId(crypto.randomUUID());
            onConfigChange({ ...config, headers });
          }}
          keyLabel="shared header"
          title="Shared headers"
          keyPlaceholder="Header-name"
          valuePlaceholder="value or {{variable}}"
          keyTextClassName="text-syntax-property"
          keySuggestions={COMMON_HEADER_NAMES}
          isKeyValid={isValidHeaderName}
          validationMessage={HEADER_NAME_INVALID}
          valueFont="code"
          scopeOptions={REQUEST_SCOPE_OPTIONS}
          scopeLabel={(row) => `Requests for ${row.key === "" ? "shared header" : row.key}`}
        />
      </div>
    </div>
  );
}
