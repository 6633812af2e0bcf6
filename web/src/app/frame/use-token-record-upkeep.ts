// The shared token records of a workspace's authentication (its profiles, connections, documents
// and integrations) go with the workspace: once it has left the workbench, its records are
// forgotten, and a project opened again starts from the tokens its records kept.
import { useEffect, useRef } from "react";
import { forgetTokenRecords } from "@/features/auth";
import { integrationSecretReference } from "@/features/traces";
import type { Workspace, WorkspaceStore } from "@/model/workspace";

function recordIdsOf(workspace: Workspace): string[] {
  return [
    ...workspace.requestConfig.auth.map((profile) => profile.id),
    ...workspace.documents.map((document) => document.id),
    ...(workspace.extraResources ?? [])
      .filter((resource) => resource.kind === "integration")
      .map((resource) => integrationSecretReference(workspace.id, resource.id, "auth")),
  ];
}

export function useTokenRecordUpkeep(store: WorkspaceStore | null): void {
  // The workspaces as last seen, so that one that left is read once, when it leaves.
  const seen = useRef(new Map<string, Workspace>());
  const workspaces = store?.workspaces;
  useEffect(() => {
    if (!workspaces) return;
    const now = new Map(workspaces.map((workspace) => [workspace.id, workspace]));
    for (const [id, workspace] of seen.current) if (!now.has(id)) forgetTokenRecords(recordIdsOf(workspace));
    seen.current = now;
  }, [workspaces]);
}
