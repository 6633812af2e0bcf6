// What the panels of the active tab are shown with: the model as rendered, the values derived
// from it for this render, and the frame's commands.
import type { GraphQLSchema } from "graphql";
import type { ExtensionRegistry } from "@/features/extensions";
import type { DependencyStep } from "@/features/dynamic-variables";
import type { WorkspaceCookieJar } from "@/engine";
import {
  documentTitle,
  effectiveVariables,
  effectiveVariableValues,
  isRequestDocument,
  specialTabOf,
  type RequestDocument,
  type Variable,
  type Workspace,
  type WorkspaceStore,
} from "@/model/workspace";
import type { SourceDocument, WorkspaceConfiguration } from "@/features/composer";
import type { TokenHome } from "@/features/auth";
import { keepObtainedToken } from "@/features/workbench";
import type { DocumentCommands } from "./use-document-commands";
import type { ImportActions } from "./use-import-actions";
import type { RequestSessionsApi } from "./use-request-sessions";
import type { VariablesTabActions } from "./use-variables-tab-actions";

export interface PanelContext {
  store: WorkspaceStore;
  workspace: Workspace;
  editActive(change: (workspace: Workspace) => Workspace): void;
  reportError(message: string): void;
  leave(): void;
  registry: Pick<ExtensionRegistry, "documentType">;
  configuration: WorkspaceConfiguration;
  environmentKey: string;
  /** The parsed schema of the active GraphQL request's connection, none without one. */
  activeSchema: GraphQLSchema | null;
  jar: WorkspaceCookieJar;
  sessionCache: Map<string, unknown>;
  commands: DocumentCommands;
  sessions: RequestSessionsApi;
  variablesTab: VariablesTabActions;
  imports: ImportActions;
  resolveVariable(variable: Variable, onSteps: (steps: DependencyStep[]) => void): Promise<DependencyStep[]>;
  deleteWorkspace(): Promise<void>;
  importEnvironment(): void;
}

export function activeDocumentOf(workspace: Workspace) {
  return workspace.documents.find((d) => d.id === workspace.ui.activeDocumentId);
}

/** The key of the shown tab's view state. */
export function tabKeyOf(workspace: Workspace): string {
  const special = specialTabOf(workspace.ui);
  return special ? `${workspace.id}:${special}` : `${workspace.id}:${workspace.ui.activeDocumentId ?? ""}`;
}

/** The saved, live request documents a dynamic variable can take its value from. */
export function sourceDocumentsOf(workspace: Workspace): SourceDocument[] {
  return workspace.documents
    .filter((d): d is RequestDocument => isRequestDocument(d) && d.saved && !d.historical)
    .map((d) => ({ id: d.id, name: documentTitle(d), kind: d.kind, request: d.savedRequest ?? d.request }));
}

export function variableValuesOf(store: WorkspaceStore, workspace: Workspace) {
  return {
    values: effectiveVariableValues(workspace, store.globalVariables),
    records: [...effectiveVariables(workspace, store.globalVariables).values()],
  };
}

/**
 * Where a token obtained for a record of the active workspace is kept: in that record (a profile,
 * a schema connection, a document in its editor and saved form alike), read with the workspace's
 * values as they are when the token arrives. It outlives the editor or send that asked for it.
 */
export function tokenHomeOf(context: Pick<PanelContext, "store" | "editActive">): TokenHome {
  const { store, editActive } = context;
  return (id, update) => editActive((w) => keepObtainedToken(w, id, update, store.globalVariables));
}
