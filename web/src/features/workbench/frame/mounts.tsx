// The views the workbench frame mounts, each behind the props the frame hands it. Views that
// are still being built appear here in their least form, enough to work the frame with; each is
// replaced by pointing its export at the full view, which takes the same props.
import { createContext, useContext, type ReactNode, type RefObject } from "react";
import type { WorkspaceCookieJar } from "@/features/requests/cookie-jar";
import { type Request, type SchemaDocument, type Variable, type Workspace } from "@/features/workspaces/model";
import { parseStoredResponse } from "@/features/requests/defaults";
import { ResponsePanel as FullResponsePanel, type ShownResponse } from "@/features/responses";
import type { RequestSession } from "../request-sessions";

export { DocumentSidebar, type DocumentSidebarProps } from "../sidebar/document-sidebar";
export { DocumentTabs, type DocumentTabsProps } from "../tabs/document-tabs";

export type LayoutView = Workspace["ui"]["view"];

// Header (workspace and environment selectors, palette, variables and cookies buttons, view switcher)

export { WorkspaceHeader, type WorkspaceHeaderProps } from "../header/workspace-header";

// Activity bar

export { ActivityBar, type ActivityBarProps } from "../sidebar/activity-bar";

// Request view

/** What the mounted request view offers the workbench. */
export interface RequestViewActions {
  send(operationName?: string): void;
  focusUrl(): void;
}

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

export interface RequestDocumentViewProps {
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
  onOpenVariable(id: string): void;
  onCreateMissingVariable(name: string, kind: Variable["kind"], sensitive: boolean): void;
  onCreateVariable(selection: { name: string; value: string; dynamic: boolean; jsonPath: string }): void;
  onWorkspaceAuthChange(id: string, auth: unknown): void;
  onImportCurl(text: string): void;
  schemaSelector?: ReactNode;
  schema?: unknown;
  onOpenSchema?: () => void;
  onOpenGraphqlType?: (name: string) => void;
  view: LayoutView;
  splitRatios: Workspace["ui"]["splitRatios"];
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

export { WorkbenchRequestView as RequestDocumentView } from "@/features/composer/workbench-request-view";

// Response panel

export interface ResponsePanelProps {
  response: unknown;
  workspaceId: string;
  documentId: string;
  historyEntryId?: string;
  historyStartedAt?: number;
  onOpenHistory(entryId: string): void;
  onReturnCurrent?: () => void;
}

/** A stored response (a read-only history entry's) in the response viewer; an unreadable one shows nothing. */
export function ResponsePanel({ response, ...rest }: ResponsePanelProps) {
  const shown = parseStoredResponse(response) as ShownResponse | null;
  if (!shown) return null;
  return <FullResponsePanel response={shown} {...rest} />;
}

// Schema connection

export interface SchemaConnectionViewProps {
  document: SchemaDocument;
  variables: Record<string, string>;
  workspaceConfig: WorkspaceConfiguration;
  cookieJar: WorkspaceCookieJar;
  environmentId: string | null;
  isDefault: boolean;
  onDefaultChange(): void;
  onChange(patch: Partial<SchemaDocument>): void;
  onWorkspaceAuthChange(id: string, auth: unknown): void;
  onCreateRequest(operation: { name: string; query: string; variables: string }): void;
}

export function SchemaConnectionView({ document, isDefault, onDefaultChange, onChange }: SchemaConnectionViewProps) {
  return (
    <section aria-label="Schema connection" className="flex flex-col gap-3 p-4">
      <h2 className="font-semibold">{document.name}</h2>
      <input
        aria-label="Schema endpoint"
        value={document.endpoint}
        onChange={(event) => onChange({ endpoint: event.target.value })}
        className="rounded border border-border-subtle bg-yorl-elevated px-2 py-1 font-mono text-ui-sm"
      />
      <label className="flex items-center gap-2 text-ui-sm">
        <input type="checkbox" checked={isDefault} onChange={onDefaultChange} />
        Default schema connection
      </label>
    </section>
  );
}

// Extension documents

export {
  ExtensionDocumentView,
  type ExtensionDocumentViewProps,
} from "@/features/workbench/extension-document/extension-document-view";

// Workspace tabs: variables and settings

export { VariablesView, type VariablesViewProps } from "@/features/variables-editor/variables-view";

export {
  WorkspaceSettingsMount as WorkspaceSettingsPanel,
  type WorkspaceSettingsMountProps as WorkspaceSettingsPanelProps,
} from "@/features/workbench/settings/settings-mount";

// Empty state

export { EmptyWorkbench, type EmptyWorkbenchProps } from "@/features/workbench/empty-state/empty-workbench";

// Providers for the views below the document panel

export interface RequestTracingContextValue {
  workspaceId: string;
  request: Request | undefined;
  workspacePropagation: string | undefined;
  definitions: NonNullable<Workspace["extraResources"]>;
  authContext: { variables: Record<string, string>; workspaceProfiles: { id: string; name: string; auth: unknown }[] };
  addProvider(): void;
}

const RequestTracingContext = createContext<RequestTracingContextValue | null>(null);

export function RequestTracingProvider({ children, ...value }: RequestTracingContextValue & { children: ReactNode }) {
  return <RequestTracingContext.Provider value={value}>{children}</RequestTracingContext.Provider>;
}

export function useRequestTracing(): RequestTracingContextValue | null {
  return useContext(RequestTracingContext);
}

export {
  VariableActionsProvider,
  useVariableActions,
  type VariableActions,
} from "@/features/variables-editor/variable-actions";
