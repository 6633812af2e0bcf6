// The status dot of a schema connection, in its editor's status line and in schema pickers.
import { mergeClassNames } from "@/lib/class-names";
import type { SchemaDocument } from "@/model/workspace";
import type { IdentityConfig, SchemaConnectionStatus } from "./identity";
import { useSchemaConnectionStatus } from "./use-connection-status";

const DOT: Record<SchemaConnectionStatus, string> = {
  Loaded: "bg-accent-emerald",
  Error: "bg-accent-red",
  Stale: "bg-accent-orange",
  Loading: "animate-pulse bg-action-graphql",
  "Not fetched": "bg-accent-slate",
};

export function StatusDot({ status, className }: { status: SchemaConnectionStatus; className?: string }) {
  return (
    <span
      role="img"
      aria-label={status}
      title={status}
      className={mergeClassNames("inline-block size-ui-2 shrink-0 rounded-full", DOT[status], className)}
    />
  );
}

export interface SchemaStatusIconProps {
  connection: SchemaDocument;
  config: IdentityConfig;
  variables: Record<string, string>;
  environmentId: string | null;
}

export function SchemaStatusIcon({ connection, config, variables, environmentId }: SchemaStatusIconProps) {
  return <StatusDot status={useSchemaConnectionStatus(connection, config, variables, environmentId)} />;
}
