// The views the workbench frame mounts, each behind the props the frame hands it. Views that
// are still being built appear here in their least form, enough to work the frame with; each is
// replaced by pointing its export at the full view, which takes the same props.
import { createContext, useContext, useRef, type ReactNode, type RefObject } from "react";
import type { WorkspaceCookieJar } from "@/features/requests/cookie-jar";
import type { DocumentTypeRecord } from "@/features/extensions";
import {
  documentTitle,
  type ExtensionDocument,
  type Request,
  type SchemaDocument,
  type Variable,
  type Workspace,
  type WorkspaceStore,
} from "@/features/workspaces/model";
import { parseStoredResponse } from "@/features/requests/defaults";
import { ResponsePanel as FullResponsePanel, type ShownResponse } from "@/features/responses";
import { Button, ModalDialog } from "@/ui";
import type { RequestSession } from "../request-sessions";

export { DocumentSidebar, type DocumentSidebarProps } from "../sidebar/document-sidebar";
export { DocumentTabs, type DocumentTabsProps } from "../tabs/document-tabs";

export type LayoutView = Workspace["ui"]["view"];

// Header (workspace switcher, workspace and environment menus, view switcher)

export interface WorkspaceHeaderProps {
  store: WorkspaceStore;
  workspace: Workspace;
  onWorkspace(id: string): void;
  cookieJar: WorkspaceCookieJar;
  cookiesActive: boolean;
  settingsActive: boolean;
  variablesActive: boolean;
  onCookies(): void;
  onRequestSettings(): void;
  onVariables(): void;
  onNewWorkspace(): void;
  onImportWorkspace(): void;
  onNewEnvironment(): void;
  onPalette(): void;
  onEnvironment(id: string | null): void;
  onEditEnvironment(): void;
  onView(view: LayoutView): void;
}

export function WorkspaceHeader(props: WorkspaceHeaderProps) {
  const { store, workspace } = props;
  return (
    <header className="flex items-center gap-2 border-b border-border-subtle px-3 py-2">
      <h1 className="text-ui-md font-semibold">Yorl</h1>
      <label className="flex items-center gap-2 text-ui-sm">
        <span className="sr-only">Workspace</span>
        <select
          aria-label="Workspace"
          value={workspace.id}
          onChange={(event) => props.onWorkspace(event.target.value)}
          className="rounded border border-border-subtle bg-yorl-elevated px-2 py-1"
        >
          {store.workspaces.map((w) => (
            <option key={w.id} value={w.id}>
              {w.name}
            </option>
          ))}
        </select>
      </label>
      <Button type="button" size="sm" variant="secondary" onClick={props.onNewWorkspace}>
        New workspace
      </Button>
      <div className="ml-auto flex items-center gap-1">
        <Button type="button" size="sm" variant="ghost" aria-pressed={props.cookiesActive} onClick={props.onCookies}>
          Cookies
        </Button>
        <Button
          type="button"
          size="sm"
          variant="ghost"
          aria-pressed={props.variablesActive}
          onClick={props.onVariables}
        >
          Variables
        </Button>
        <Button
          type="button"
          size="sm"
          variant="ghost"
          aria-pressed={props.settingsActive}
          onClick={props.onRequestSettings}
        >
          Settings
        </Button>
        <Button type="button" size="sm" variant="ghost" onClick={props.onPalette}>
          Commands
        </Button>
      </div>
    </header>
  );
}

// Command palette

export interface PaletteAction {
  id: string;
  label: string;
  run(): void;
}

export interface CommandPaletteProps {
  workspace: Workspace;
  actions: readonly PaletteAction[];
  onOpenDocument(id: string): void;
  onClose(): void;
}

export function CommandPalette({ workspace, actions, onOpenDocument, onClose }: CommandPaletteProps) {
  return (
    <ModalDialog title="Command palette" onClose={onClose} initialFocus="dialog">
      <ul className="flex max-h-96 flex-col gap-1 overflow-auto">
        {actions.map((action) => (
          <li key={action.id}>
            <Button type="button" variant="ghost" size="sm" onClick={action.run}>
              {action.label}
            </Button>
          </li>
        ))}
        {workspace.documents.map((document) => (
          <li key={document.id}>
            <Button type="button" variant="ghost" size="sm" onClick={() => onOpenDocument(document.id)}>
              {documentTitle(document)}
            </Button>
          </li>
        ))}
      </ul>
    </ModalDialog>
  );
}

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
  variablesForEnvironment(id: string | null): Record<string, string>;
  dynamicVariableCache: Workspace["dynamicVariableCache"];
  dynamicVariableSessionCache: Map<string, unknown>;
  onDynamicVariableCacheChange(entries: Workspace["dynamicVariableCache"]): void;
  cookieJar: WorkspaceCookieJar;
  session: RequestSession;
  onSessionChange(patch: Partial<RequestSession>): void;
  actionsRef: RefObject<RequestViewActions | null>;
}

export const SENDING_UNAVAILABLE = "Sending requests is not available in this build yet.";

export { WorkbenchRequestView as RequestDocumentView } from "@/features/composer/workbench-request-view";

/** The request's method and URL, and a send that says sending is not there yet. */
export function PlainRequestDocumentView(props: RequestDocumentViewProps) {
  const url = useRef<HTMLInputElement>(null);
  props.actionsRef.current = {
    send: () => props.onSessionChange({ error: SENDING_UNAVAILABLE, canvasFocus: "response" }),
    focusUrl: () => url.current?.focus(),
  };
  return (
    <section aria-label="Request editor" className="flex flex-col gap-3 p-4">
      <div className="flex items-center gap-2">
        <span className="font-mono text-ui-sm text-content-secondary">{props.draft.method}</span>
        <input
          ref={url}
          aria-label="Request URL"
          value={props.draft.url}
          readOnly={props.historyEntryId !== undefined && props.onReplay === undefined}
          onChange={(event) => {
            const value = event.target.value;
            props.setDraft((current) => ({ ...current, url: value }));
          }}
          className="min-w-0 flex-1 rounded border border-border-subtle bg-yorl-elevated px-2 py-1 font-mono text-ui-sm"
        />
        {props.onReplay ? (
          <Button type="button" size="sm" onClick={() => props.onReplay?.()}>
            Replay
          </Button>
        ) : (
          <Button type="button" size="sm" onClick={() => props.actionsRef.current?.send()}>
            Send
          </Button>
        )}
        {props.onReturnCurrent && (
          <Button type="button" size="sm" variant="secondary" onClick={props.onReturnCurrent}>
            Return to current
          </Button>
        )}
      </div>
      {props.schemaSelector}
      <section aria-label="Response viewer">
        {props.session.error !== "" && <p role="status">{props.session.error}</p>}
        {props.session.response !== null && props.session.response !== undefined && (
          <ResponseSummary response={props.session.response} />
        )}
      </section>
    </section>
  );
}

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

function ResponseSummary({ response }: { response: unknown }) {
  const value = typeof response === "object" && response !== null ? (response as Record<string, unknown>) : {};
  const status = typeof value.status === "number" ? value.status : undefined;
  const text = typeof value.statusText === "string" ? value.statusText : "";
  return <p className="font-mono text-ui-sm">{status === undefined ? "Response" : `${status} ${text}`.trim()}</p>;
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

export interface ExtensionDocumentViewProps {
  document: ExtensionDocument;
  registration: DocumentTypeRecord | undefined;
  onChange(patch: Partial<ExtensionDocument>): void;
}

export function ExtensionDocumentView({ document, registration }: ExtensionDocumentViewProps) {
  return (
    <section aria-label={document.name} className="p-4">
      {registration ? (
        <h2 className="font-semibold">{document.name}</h2>
      ) : (
        <p role="status">Extension document type is unavailable: {document.extensionType}</p>
      )}
    </section>
  );
}

// Workspace tabs: variables and settings

export interface VariablesViewProps {
  workspace: Workspace;
  globalVariables: readonly Variable[];
  onOpenRequest(id: string): void;
}

export function VariablesView({ workspace, globalVariables }: VariablesViewProps) {
  const rows = [...globalVariables, ...workspace.variables];
  return (
    <section aria-label="Variables" className="p-4">
      {rows.length === 0 ? (
        <p className="text-content-secondary">No variables yet.</p>
      ) : (
        <ul>
          {rows.map((variable) => (
            <li key={variable.id} className="font-mono text-ui-sm">
              {variable.name}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export interface WorkspaceSettingsPanelProps {
  workspace: Workspace;
  onChange(change: (workspace: Workspace) => Workspace): void;
}

export function WorkspaceSettingsPanel({ workspace, onChange }: WorkspaceSettingsPanelProps) {
  return (
    <section aria-label="Workspace settings" className="flex flex-col gap-2 p-4">
      <label className="flex flex-col gap-1 text-ui-sm">
        Workspace name
        <input
          value={workspace.name}
          onChange={(event) => {
            const name = event.target.value;
            onChange((w) => ({ ...w, name }));
          }}
          className="rounded border border-border-subtle bg-yorl-elevated px-2 py-1"
        />
      </label>
    </section>
  );
}

// Empty state

export interface EmptyWorkbenchProps {
  onNew(): void;
  onPasteCurl(): void;
  onPasteCommand(text: string): void;
  pasteTargetRef: RefObject<HTMLTextAreaElement | null>;
}

export function EmptyWorkbench({ onNew, onPasteCurl, onPasteCommand, pasteTargetRef }: EmptyWorkbenchProps) {
  return (
    <section aria-label="No open documents" className="flex h-full flex-col items-center justify-center gap-3">
      <p className="text-content-secondary">Open a document from the sidebar, or start a new one.</p>
      <div className="flex gap-2">
        <Button type="button" size="sm" onClick={onNew}>
          New request
        </Button>
        <Button type="button" size="sm" variant="secondary" onClick={onPasteCurl}>
          Paste cURL
        </Button>
      </div>
      <textarea
        ref={pasteTargetRef}
        aria-label="Paste a cURL command"
        className="sr-only"
        value=""
        onChange={() => {}}
        onPaste={(event) => {
          event.preventDefault();
          onPasteCommand(event.clipboardData.getData("text"));
        }}
      />
    </section>
  );
}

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

export interface VariableActions {
  definitions: readonly Variable[];
  onOpenVariable(id: string): void;
  onCreateMissingVariable(name: string, kind: Variable["kind"], sensitive: boolean): void;
}

const VariableActionsContext = createContext<VariableActions | null>(null);

export function VariableActionsProvider({ value, children }: { value: VariableActions; children: ReactNode }) {
  return <VariableActionsContext.Provider value={value}>{children}</VariableActionsContext.Provider>;
}

export function useVariableActions(): VariableActions | null {
  return useContext(VariableActionsContext);
}
