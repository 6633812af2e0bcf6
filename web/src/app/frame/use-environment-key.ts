// A key that is new whenever the environment in force may have changed (another workspace,
// another active environment, an edited environment list), so that views which read variables
// once when they mount are mounted afresh.
import { useState } from "react";
import type { Workspace } from "@/model/workspace";

interface Keyed {
  workspaceId: string | undefined;
  environmentId: string | null | undefined;
  environments: Workspace["environments"] | undefined;
  key: string;
}

export function useEnvironmentKey(workspace: Workspace | undefined): string {
  const inputs = {
    workspaceId: workspace?.id,
    environmentId: workspace?.activeEnvironmentId,
    environments: workspace?.environments,
  };
  const [keyed, setKeyed] = useState<Keyed>(() => ({ ...inputs, key: crypto.randomUUID() }));
  const same =
    keyed.workspaceId === inputs.workspaceId &&
    keyed.environmentId === inputs.environmentId &&
    keyed.environments === inputs.environments;
  if (same) return keyed.key;
  // Set during render, as React allows for state derived from props: no render shows the old key.
  const next = { ...inputs, key: crypto.randomUUID() };
  setKeyed(next);
  return next.key;
}
