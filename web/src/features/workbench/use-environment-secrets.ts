// Reading environments' sensitive values into the workbench model: for the environment the
// variables tab shows, and for the environment a dynamic variable's source request runs in.
// Reads are asynchronous; what they read is filled into the model as it is when they finish.
import { useCallback, useEffect, useRef, type RefObject } from "react";
import type { SecureValueCache } from "@/features/secure-store";
import { variablesInScope, type Environment, type Variable, type Workspace } from "@/model/workspace";
import { hasUnreadSecrets, loadSensitiveVariables, withUnlockedEnvironment } from "./operations/workspaces";

type Model = { workspaces: Workspace[]; globalVariables: Variable[] } | null | undefined;

export interface EnvironmentSecrets {
  /**
   * Reads the environment's unread secrets and fills them into the workspace; answers the
   * environment as read, or none when the workspace has no environment of that id.
   */
  unlock(workspaceId: string, environmentId: string | null): Promise<Environment | undefined>;
  /**
   * The variables in force with that environment (or none), its secrets read first. A failed
   * read rejects, so that nothing is sent or cached with the secrets missing.
   */
  variablesForEnvironment(workspaceId: string, environmentId: string | null): Promise<readonly Variable[]>;
}

export function useEnvironmentSecrets(
  latest: RefObject<Model>,
  updateWorkspace: (id: string, change: (workspace: Workspace) => Workspace) => void,
  secure: SecureValueCache,
): EnvironmentSecrets {
  const unlock = useCallback(
    async (workspaceId: string, environmentId: string | null) => {
      const workspace = latest.current?.workspaces.find((w) => w.id === workspaceId);
      const environment = workspace?.environments.find((e) => e.id === environmentId);
      if (!environment) return undefined;
      const unlocked = await loadSensitiveVariables(environment, secure);
      if (unlocked !== environment)
        updateWorkspace(workspaceId, (current) => withUnlockedEnvironment(current, unlocked));
      return unlocked;
    },
    [latest, updateWorkspace, secure],
  );

  const variablesForEnvironment = useCallback(
    async (workspaceId: string, environmentId: string | null) => {
      const unlocked = await unlock(workspaceId, environmentId);
      // The model edit above lands with the next render; the answer is built from it now.
      const model = latest.current;
      const workspace = model?.workspaces.find((w) => w.id === workspaceId);
      if (!model || !workspace) return [];
      const current = unlocked ? withUnlockedEnvironment(workspace, unlocked) : workspace;
      return variablesInScope(current, model.globalVariables, environmentId);
    },
    [latest, unlock],
  );

  return { unlock, variablesForEnvironment };
}

/**
 * Unlocks the environment the variables tab shows whenever it holds unread secrets, so that the
 * tab never shows (and a save never writes) an empty stand-in for a stored value. One read runs
 * at a time per environment; a failed read is reported and not retried until the tab shows the
 * environment again.
 */
export function useShownEnvironmentUnlock(
  workspaceId: string,
  environment: Environment | undefined,
  unlock: EnvironmentSecrets["unlock"],
  onError: () => void,
): void {
  const reading = useRef(new Set<string>());
  const environmentId = environment?.id ?? null;
  const unread = environment !== undefined && hasUnreadSecrets(environment);
  const report = useRef(onError);
  report.current = onError;
  useEffect(() => {
    if (!unread || environmentId === null) return;
    const key = `${workspaceId}:${environmentId}`;
    if (reading.current.has(key)) return;
    reading.current.add(key);
    void unlock(workspaceId, environmentId)
      .catch(() => report.current())
      .finally(() => reading.current.delete(key));
  }, [workspaceId, environmentId, unread, unlock]);
}
