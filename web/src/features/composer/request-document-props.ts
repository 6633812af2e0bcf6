import type { GraphQLSchema } from "graphql";
import type { ReactNode, Ref } from "react";
import type { AuthContext, TraceIntegration, WorkspaceRequestConfig } from "@/engine";
import type { TokenRuntime } from "@/features/auth";
import type { AuthRecord } from "@/model/auth-defaults";
import type { HistoryExecution } from "@/features/persistence";
import type { RequestSession } from "@/model/request-session";
import type { Request } from "@/model/workspace";
import type { ExecutionPorts } from "./request-execution";
import type { LayoutView } from "./request-layout";
import type { ResponseViews } from "./response-side";
import type { RequestSectionId } from "./sections";

/** The request view reads and patches the workbench's session of its request. */
export type RequestViewSession = RequestSession;

/** What the mounted request view offers the workbench and the page around it. */
export interface RequestViewActions {
  send(operationName?: string): void;
  focusUrl(): void;
}

export interface RequestDocumentViewProps {
  draft: Request;
  onDraftChange: (draft: Request) => void;
  kind: "http" | "graphql";
  workspaceConfig: WorkspaceRequestConfig;
  workspaceId: string;
  documentId: string;
  documentName: string;
  authContext: AuthContext;
  /** The request's OAuth token runtime, which its send uses too; the Auth section makes its own without one. */
  tokenRuntime?: TokenRuntime;
  /** Stores a token obtained for an inherited profile or schema connection into it. */
  onSourceAuthChange?: (sourceId: string, auth: AuthRecord) => void;
  session: RequestViewSession;
  onSessionChange: (patch: Partial<RequestViewSession>) => void;
  layout: LayoutView;
  splitRatio?: number;
  onSplitRatioChange?: (ratio: number) => void;
  activeSection: RequestSectionId;
  onSectionChange: (section: RequestSectionId) => void;
  /** Sends one request; the transport of the application. */
  sendRequest: ExecutionPorts["send"];
  resolveDynamic?: ExecutionPorts["resolveDynamic"];
  onResolutionFailure?: ExecutionPorts["onResolutionFailure"];
  history?: {
    append(workspace: string, execution: HistoryExecution): Promise<string>;
    retainAttachments(workspace: string): () => void;
  };
  onHistoryError: (message: string) => void;
  onReplay?: (operationName?: string) => void;
  historicalStartedAt?: number;
  historyAction?: ReactNode;
  schemaSelector?: ReactNode;
  onOpenSchema?: () => void;
  integrations?: readonly TraceIntegration[];
  onAddTraceProvider?: () => void;
  onImportCurl: (text: string) => void;
  onOpenCode: () => void;
  onOpenLink: (url: string) => void;
  responseViews: ResponseViews;
  renderSection?: (section: RequestSectionId) => ReactNode | undefined;
  /** The parsed schema of a GraphQL request's connection, null without one. */
  schema?: GraphQLSchema | null;
  onOpenGraphqlType?: (name: string) => void;
  actionsRef?: Ref<RequestViewActions>;
}
