// What the workbench hands the request view it mounts, and what the view offers back.
import type { TokenHome } from "@/features/auth";
import type { SecretConfirmation } from "@/model/auth-defaults";
import type { GraphQLSchema } from "graphql";
import type { ReactNode, RefObject } from "react";
import type { TraceIntegration, WorkspaceCookieJar } from "@/engine";
import type { RequestSession } from "@/model/request-session";
import type { Request, SchemaDocument, Variable, Workspace } from "@/model/workspace";
import type { RequestViewActions } from "./request-document-props";

type LayoutView = Workspace["ui"]["view"];

export type { RequestViewActions };

export interface SourceDocument {
  id: string;
  name: string;
  kind: "http" | "graphql";
  request: Request;
}

export interface WorkspaceConfiguration {
  headers: Workspace["requestConfig"]["headers"];
  auth: Workspace["requestConfig"]["auth"];
  tracePropagation?: string;
  schemaConnections: SchemaDocument[];
  integrations: NonNullable<Workspace["extraResources"]>;
}

/** What the workbench hands the request view it mounts, for the document in its tab. */
export interface WorkbenchRequestViewProps {
  draft: Request;
  setDraft(change: Request | ((current: Request) => Request)): void;
  requestKind: "http" | "graphql";
  workspaceConfig: WorkspaceConfiguration;
  workspaceName: string;
  workspaceId: string;
  documentId: string;
  documentName: string;
  sourceDocuments: readonly SourceDocument[];
  historyEntryId?: string;
  historyStartedAt?: number;
  dynamicExecution?: unknown;
  onReturnCurrent?: () => void;
  onReplay?: (operationName?: string) => void;
  onOpenHistory(entryId: string): void;
  onOpenDependency(entryId: string): void;
  onHistoryError(text: string): void;
  onCreateVariable(selection: { name: string; value: string; dynamic: boolean; jsonPath: string }): void;
  onWorkspaceAuthChange(id: string, auth: unknown): void;
  /**
   * Keeps a token obtained for the record of that id (the document's own, the profile or
   * connection it inherits from, a source request's of a dynamic variable), as the workspace is
   * when the token arrives.
   */
  onTokenObtained?: TokenHome;
  onImportCurl(text: string): void;
  /** Adds the destination a stored secret was refused for to those confirmed for it. */
  onConfirmSecret?(confirm: SecretConfirmation): void;
  schemaSelector?: ReactNode;
  /** The parsed schema of the connection the GraphQL request is bound to; null without one. */
  schema?: GraphQLSchema | null;
  onOpenSchema?: () => void;
  onOpenGraphqlType?: (name: string) => void;
  view: LayoutView;
  splitRatios: Workspace["ui"]["splitRatios"];
  /** The workspace's trace integrations that are enabled and available, offered in the request's settings. */
  traceIntegrations?: readonly TraceIntegration[];
  /** Opens the integration catalogue, for a request without a trace integration to choose. */
  onAddTraceProvider?: () => void;
  onSplitRatioChange(view: "horizontal" | "vertical", ratio: number): void;
  requestSection: string;
  onRequestSectionChange(section: string): void;
  variables: Record<string, string>;
  runtimeVariables: readonly Variable[];
  environmentId: string | null;
  /** The variable records in force with that environment (or none), its secrets read first. */
  variablesForEnvironment(id: string | null): Promise<readonly Variable[]>;
  /** The variable records in force with that environment (or none), global ones first. */
  variablesInScopeFor(id: string | null): readonly Variable[];
  dynamicVariableCache: Workspace["dynamicVariableCache"];
  dynamicVariableSessionCache: Map<string, unknown>;
  onDynamicVariableCacheChange(entries: Workspace["dynamicVariableCache"]): void;
  cookieJar: WorkspaceCookieJar;
  session: RequestSession;
  onSessionChange(patch: Partial<RequestSession>): void;
  actionsRef: RefObject<RequestViewActions | null>;
}
