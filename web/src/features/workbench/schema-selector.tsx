// The picker a GraphQL request view shows beside its URL: which schema connection the request is
// bound to, none, or a new connection made from the request.
import type { ReactNode } from "react";
import type { SchemaDocument } from "@/model/workspace";
import { Select } from "@/ui/select";

export const NO_SCHEMA = "none";
export const CREATE_SCHEMA = "create";

export interface SchemaSelectorProps {
  connections: readonly SchemaDocument[];
  /** The connection the request is bound to, if any. */
  activeId: string | undefined;
  /** The status mark shown beside a connection's name. */
  statusOf?: (connection: SchemaDocument) => ReactNode;
  onSelect(connectionId: string): void;
  onCreate(): void;
}

export function SchemaSelector({ connections, activeId, statusOf, onSelect, onCreate }: SchemaSelectorProps) {
  const bound = connections.some((connection) => connection.id === activeId);
  return (
    <Select
      label="Schema Connection"
      value={bound && activeId !== undefined ? activeId : NO_SCHEMA}
      options={[
        { value: NO_SCHEMA, label: "No schema" },
        ...connections.map((connection) => ({
          value: connection.id,
          label: connection.name,
          ...(statusOf ? { icon: statusOf(connection) } : {}),
        })),
        { value: CREATE_SCHEMA, label: "New Schema Connection…" },
      ]}
      onValueChange={(value) => (value === CREATE_SCHEMA ? onCreate() : onSelect(value))}
    />
  );
}
