// Where trace lookup plugs into the response panel. The trace feature provides the context;
// without it the panel has no trace provider and offers no Trace tab.
import { createContext, useContext, type ReactNode } from "react";

export interface TraceLookupProps {
  workspaceId: string;
  documentId: string;
  startedAtMs: number;
  integrationId: string;
  findQuery: string;
  findMatchIndex: number;
  onFindMatchCount: (count: number) => void;
  onOpenFind: () => void;
}

export interface ResponseTracing {
  /** Whether any trace provider is registered. */
  hasProvider: boolean;
  /** The shown request's tracing, when the context knows the request. */
  request?: { enabled: boolean; integrationId?: string };
  renderLookup?: (props: TraceLookupProps) => ReactNode;
}

const NO_TRACING: ResponseTracing = { hasProvider: false };
const ResponseTracingContext = createContext<ResponseTracing>(NO_TRACING);

export function ResponseTracingProvider({ value, children }: { value: ResponseTracing; children: ReactNode }) {
  return <ResponseTracingContext.Provider value={value}>{children}</ResponseTracingContext.Provider>;
}

export function useResponseTracing(): ResponseTracing {
  return useContext(ResponseTracingContext);
}
