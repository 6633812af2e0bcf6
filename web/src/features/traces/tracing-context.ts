// The context through which the request editor, the response panel and the trace view learn
// which of the workspace's integrations can serve traces.
import { createContext, useContext } from "react";
import type { TokenHome } from "@/features/auth";
import type { Request, Workspace } from "@/model/workspace";

export type IntegrationResources = NonNullable<Workspace["extraResources"]>;

export interface TraceIntegrationEntry {
  id: string;
  name: string;
  enabled: boolean;
  available: boolean;
  capabilities: string[];
}

export type IntegrationSummary = TraceIntegrationEntry;

export interface TracingAuthContext {
  variables: Record<string, string>;
  workspaceProfiles: { id: string; name: string; auth: unknown }[];
  /** Keeps a token a lookup obtained for an inherited profile in that profile. */
  onTokenObtained?: TokenHome;
}

export interface RequestTracingContextValue {
  workspaceId: string;
  definitions: IntegrationResources;
  traces: TraceIntegrationEntry[];
  authContext: TracingAuthContext;
  addProvider(): void;
  request: Request | undefined;
  workspacePropagation: string | undefined;
}

const DEFAULT_VALUE: RequestTracingContextValue = Object.freeze({
  workspaceId: "",
  definitions: [],
  traces: [],
  authContext: { variables: {}, workspaceProfiles: [] },
  addProvider: () => undefined,
  request: undefined,
  workspacePropagation: undefined,
});

export const RequestTracingContext = createContext<RequestTracingContextValue>(DEFAULT_VALUE);

export function useRequestTracing(): RequestTracingContextValue {
  return useContext(RequestTracingContext);
}
