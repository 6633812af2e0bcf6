// Where the schema explorer sits in a connection's editor, with what it is handed: the parsed
// schema, the selection kept in the document's `ui`, the source pane's mode, and the way to
// create a request from a root field.
import type { GraphQLSchema } from "graphql";
import type { SchemaDocument } from "@/model/workspace";
import type { SourceMode } from "./schema-download";
import type { OperationTemplate } from "./view-props";

export interface SchemaExplorerSlotProps {
  schema: GraphQLSchema;
  document: SchemaDocument;
  sourceMode: SourceMode;
  onSourceModeChange(mode: SourceMode): void;
  onChange(patch: Partial<SchemaDocument>): void;
  onCreateRequest(operation: OperationTemplate): void;
}

export function SchemaExplorerSlot({ schema }: SchemaExplorerSlotProps) {
  const names = Object.keys(schema.getTypeMap()).filter((name) => !name.startsWith("__"));
  return (
    <ul aria-label="Type registry" className="flex flex-col gap-ui-1 overflow-auto text-ui-sm">
      {names.map((name) => (
        <li key={name}>{name}</li>
      ))}
    </ul>
  );
}
