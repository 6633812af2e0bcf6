// The variables tab as the frame drives it: its scope, selection and draft, opening it on a
// variable or on a new draft, the list changes with the secrets they leave unused, and choosing
// or editing the environment in force (its secrets read first).
import { isHistoricalDocument } from "@/features/history";
import type { SecureValueCache } from "@/features/secure-store";
import {
  addEnvironment,
  changeEnvironment,
  changeGlobalVariables,
  changeWorkspaceVariables,
  createDynamicRequestVariable,
  deleteEnvironment,
  environmentScope,
  obsoleteSecretReferences,
  planMissingVariable,
  responseVariableName,
  scopeOfVariable,
  type VariablesTabState,
  loadSensitiveVariables,
  selectEnvironment,
  UNLOCK_FAILED,
  withUnlockedEnvironment,
  useEnvironmentSecrets,
  useShownEnvironmentUnlock,
  useVariablesTab,
} from "@/features/workbench";
import type { Environment, Variable } from "@/model/workspace";
import type { FrameContext } from "./frame-context";
import { activeRequestOf } from "./use-request-sessions";

export const DYNAMIC_SOURCE_UNSAVED = "Use a saved current request as a dynamic variable source.";
export const OBSOLETE_SECRET_FAILED = "Could not remove an obsolete variable secret.";

type Scope = VariablesTabState["scope"];
type Selection = { selectedId?: string | null; draft?: VariablesTabState["draft"] };

export interface ResponseSelection {
  name: string;
  value: string;
  dynamic: boolean;
  jsonPath: string;
}

export function useVariablesTabActions(frame: FrameContext, secure: SecureValueCache) {
  const { store, workspace, latest, setStore, updateWorkspace, editActive, leave, reportError } = frame;
  const activeId = workspace?.id ?? "";
  const [tab, setTab] = useVariablesTab(activeId);
  const secrets = useEnvironmentSecrets(latest, updateWorkspace, secure);
  const shownEnvironment = workspace?.ui.variablesTabActive
    ? workspace.environments.find((e) => environmentScope(e.id) === tab.scope)
    : undefined;
  useShownEnvironmentUnlock(activeId, shownEnvironment, secrets.unlock, () => reportError(UNLOCK_FAILED));

  /** Opens the tab; a given selection or draft (null clears it) replaces the current one. */
  const open = (scope: Scope = tab.scope, selection?: Selection) => {
    leave();
    setTab((current) => ({
      scope,
      selectedId: selection && "selectedId" in selection ? (selection.selectedId ?? null) : current.selectedId,
      draft: selection && "draft" in selection ? (selection.draft ?? null) : current.draft,
    }));
    editActive((w) => ({
      ...w,
      ui: {
        ...w.ui,
        variablesTabOpen: true,
        variablesTabActive: true,
        cookiesTabActive: false,
        settingsTabActive: false,
      },
    }));
  };
  const show = (scope: Scope) => open(scope, { selectedId: null, draft: null });

  const openVariable = (id: string) => {
    if (store && workspace) open(scopeOfVariable(store, workspace, id), { selectedId: id, draft: null });
  };

  const createMissingVariable = (name: string, kind: Variable["kind"], sensitive = false) => {
    if (!workspace) return;
    const plan = planMissingVariable(workspace, name, kind === "dynamic-request" ? kind : "static", sensitive);
    if (plan.workspace !== workspace) {
      const environment = plan.workspace.environments.find((e) => e.id === plan.workspace.activeEnvironmentId);
      if (environment) editActive((w) => addEnvironment(w, environment));
    }
    open(plan.scope, { draft: plan.draft });
  };

  const createFromResponse = (selection: ResponseSelection) => {
    if (!workspace) return;
    const name = responseVariableName(workspace, selection.name);
    const activeRequest = activeRequestOf(workspace);
    let draft: Variable;
    if (selection.dynamic) {
      if (!activeRequest || !activeRequest.saved || isHistoricalDocument(activeRequest)) {
        reportError(DYNAMIC_SOURCE_UNSAVED);
        return;
      }
      draft = createDynamicRequestVariable(name, activeRequest.id, selection.jsonPath);
    } else {
      draft = {
        id: crypto.randomUUID(),
        name,
        enabled: true,
        sensitive: false,
        kind: "static",
        value: selection.value,
      };
    }
    open("workspace", { selectedId: null, draft });
  };

  // Secrets that a list change leaves unused go at once; the list change does not wait for them.
  const removeObsoleteSecrets = (previous: readonly Variable[], next: readonly Variable[]) => {
    if (!workspace) return;
    const references = obsoleteSecretReferences(workspace, previous, next);
    if (references.length === 0) return;
    void Promise.all(references.map((reference) => secure.delete(reference))).catch(() =>
      reportError(OBSOLETE_SECRET_FAILED),
    );
  };
  const change = {
    workspace: (list: Variable[]) => {
      if (workspace) removeObsoleteSecrets(workspace.variables, list);
      setStore((m) => (m ? changeWorkspaceVariables(m, list) : m));
    },
    global: (list: Variable[]) => {
      if (store) removeObsoleteSecrets(store.globalVariables, list);
      setStore((m) => (m ? changeGlobalVariables(m, list) : m));
    },
    environment: (environment: Environment) => {
      const old = workspace?.environments.find((e) => e.id === environment.id);
      if (old) removeObsoleteSecrets(old.variables, environment.variables);
      setStore((m) => (m ? changeEnvironment(m, environment) : m));
    },
    remove: (id: string) => {
      const old = workspace?.environments.find((e) => e.id === id);
      if (old) removeObsoleteSecrets(old.variables, []);
      setStore((m) => (m ? deleteEnvironment(m, id) : m));
      setTab((current) => ({ ...current, scope: "effective", selectedId: null }));
    },
  };

  // The environment's secrets are read first; the edit then applies to the workspace as it is by then.
  const chooseEnvironment = (environmentId: string | null) => {
    if (!workspace) return;
    const workspaceId = workspace.id;
    const chosen = workspace.environments.find((e) => e.id === environmentId);
    const unlock = chosen ? loadSensitiveVariables(chosen, secure) : Promise.resolve(undefined);
    unlock.then(
      (unlocked) => updateWorkspace(workspaceId, (current) => selectEnvironment(current, environmentId, unlocked)),
      () => reportError(UNLOCK_FAILED),
    );
  };

  const editEnvironment = () => {
    if (!workspace) return;
    const workspaceId = workspace.id;
    const active = workspace.environments.find((e) => e.id === workspace.activeEnvironmentId);
    if (!active) {
      show("effective");
      return;
    }
    loadSensitiveVariables(active, secure).then(
      (unlocked) => {
        updateWorkspace(workspaceId, (current) => withUnlockedEnvironment(current, unlocked));
        show(environmentScope(active.id));
      },
      () => reportError(UNLOCK_FAILED),
    );
  };

  return {
    tab,
    setTab,
    secrets,
    open,
    show,
    openVariable,
    createMissingVariable,
    createFromResponse,
    change,
    chooseEnvironment,
    editEnvironment,
  };
}

export type VariablesTabActions = ReturnType<typeof useVariablesTabActions>;
