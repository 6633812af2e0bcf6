// What the workbench hands a schema connection's editor.
import type { WorkspaceCookieJar, WorkspaceRequestConfig } from "@/engine";
import type { SchemaDocument } from "@/model/workspace";
import type { OperationTemplate } from "../explorer/schema-model";

/** The workspace's settings the connection is introspected with. */
export type ConnectionWorkspaceConfig = Pick<WorkspaceRequestConfig, "headers" | "auth">;

export interface SchemaConnectionViewProps {
  document: SchemaDocument;
  variables: Record<string, string>;
  workspaceConfig: ConnectionWorkspaceConfig;
  cookieJar: WorkspaceCookieJar;
  environmentId: string | null;
  isDefault: boolean;
  onDefaultChange(): void;
  /** Merged into the document by the host. */
  onChange(patch: Partial<SchemaDocument>): void;
  onWorkspaceAuthChange(id: string, auth: unknown): void;
  onCreateRequest(operation: OperationTemplate): void;
}
