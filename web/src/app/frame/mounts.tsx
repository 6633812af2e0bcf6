// The views the workbench frame mounts, each behind the props the frame hands it. Views that
// are still being built appear here in their least form, enough to work the frame with; each is
// replaced by pointing its export at the full view, which takes the same props.
import type { Workspace } from "@/model/workspace";
import { parseStoredResponse } from "@/model/request-defaults";
import { ResponsePanel as FullResponsePanel, type ShownResponse } from "@/features/responses";

export { DocumentSidebar, type DocumentSidebarProps } from "@/features/workbench";
export { DocumentTabs, type DocumentTabsProps } from "@/features/workbench";

export type LayoutView = Workspace["ui"]["view"];

// Header (workspace and environment selectors, palette, variables and cookies buttons, view switcher)

export { WorkspaceHeader, type WorkspaceHeaderProps } from "@/features/workbench";

// Activity bar

export { ActivityBar, type ActivityBarProps } from "@/features/workbench";

// Request view

export type {
  RequestDocumentViewProps,
  RequestViewActions,
  SourceDocument,
  WorkspaceConfiguration,
} from "@/features/composer";

export { WorkbenchRequestView as RequestDocumentView } from "@/features/composer";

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

export { SchemaConnectionView, type SchemaConnectionViewProps } from "@/features/graphql";

// Extension documents

export { ExtensionDocumentView, type ExtensionDocumentViewProps } from "@/features/workbench";

// Workspace tabs: variables and settings

export { VariablesView, type VariablesViewProps } from "@/features/variables-editor";

export {
  WorkspaceSettingsMount as WorkspaceSettingsPanel,
  type WorkspaceSettingsMountProps as WorkspaceSettingsPanelProps,
} from "@/features/workbench";

// Empty state

export { EmptyWorkbench, type EmptyWorkbenchProps } from "@/features/workbench";

// Providers for the views below the document panel

export { RequestTracingProvider, useRequestTracing, type RequestTracingContextValue } from "@/features/traces";

export { VariableActionsProvider, useVariableActions, type VariableActions } from "@/fields";
