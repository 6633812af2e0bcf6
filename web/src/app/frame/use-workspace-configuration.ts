// What requests of the active workspace are sent with besides their own fields: shared headers
// and auth, trace propagation, the schema connections and the integrations that provide traces.
import { useMemo } from "react";
import type { ExtensionRegistry } from "@/features/extensions";
import type { Workspace } from "@/model/workspace";
import type { WorkspaceConfiguration } from "@/features/composer";

export function workspaceConfiguration(
  requestConfig: Workspace["requestConfig"] | undefined,
  documents: Workspace["documents"],
  extraResources: Workspace["extraResources"],
  registry: Pick<ExtensionRegistry, "integration">,
): WorkspaceConfiguration {
  const integrations = (extraResources ?? []).filter((r) => {
    if (r.kind !== "integration") return false;
    const capabilities = registry.integration((r as { provider: string }).provider)?.capabilities;
    return Array.isArray(capabilities) && capabilities.includes("traces");
  });
  return {
    headers: requestConfig?.headers ?? [],
    auth: requestConfig?.auth ?? [],
    ...(requestConfig?.tracePropagation !== undefined ? { tracePropagation: requestConfig.tracePropagation } : {}),
    schemaConnections: documents.filter((d) => d.kind === "schema"),
    integrations,
  };
}

/** The configuration of the active workspace, the same value until one of its inputs changes. */
export function useWorkspaceConfiguration(
  workspace: Workspace | undefined,
  registry: Pick<ExtensionRegistry, "integration">,
): WorkspaceConfiguration | undefined {
  const requestConfig = workspace?.requestConfig;
  const documents = workspace?.documents;
  const extraResources = workspace?.extraResources;
  return useMemo(
    () => (documents ? workspaceConfiguration(requestConfig, documents, extraResources, registry) : undefined),
    [requestConfig, documents, extraResources, registry],
  );
}
