import { act, renderHook, waitFor } from "@testing-library/react";
import { useRef, useState } from "react";
import { describe, expect, it } from "vitest";
import { SecureValueCache } from "@/features/secure-store/secure-store";
import {
  createWorkspace,
  type Environment,
  type Variable,
  type Workspace,
  type WorkspaceStore,
} from "@/model/workspace";
import { HeldStore } from "./testing/held-store";
import { useEnvironmentSecrets, useShownEnvironmentUnlock } from "./use-environment-secrets";
import { useVariablesTab } from "./use-variables-tab";

const secret = (id: string, name: string, ref: string): Variable => ({
  id,
  name,
  enabled: true,
  sensitive: true,
  kind: "static",
  value: "",
  secretRef: ref,
  loaded: false,
});

function model(): WorkspaceStore {
  const environments: Environment[] = [
    { id: "dev", name: "Dev", variables: [] },
    { id: "prod", name: "Production", variables: [secret("p", "password", "r-prod")] },
  ];
  return {
    activeWorkspaceId: "w",
    globalVariables: [],
    workspaces: [{ ...createWorkspace("W", "w"), activeEnvironmentId: "dev", environments }],
  };
}

function mount(store: HeldStore, shown: string | null) {
  return renderHook(() => {
    const [current, setCurrent] = useState(model);
    const latest = useRef(current);
    latest.current = current;
    const update = (id: string, change: (w: Workspace) => Workspace) =>
      setCurrent((m) => ({ ...m, workspaces: m.workspaces.map((w) => (w.id === id ? change(w) : w)) }));
    const secrets = useEnvironmentSecrets(latest, update, new SecureValueCache(store));
    const [errors, setErrors] = useState(0);
    const environment = current.workspaces[0]!.environments.find((e) => e.id === shown);
    useShownEnvironmentUnlock("w", environment, secrets.unlock, () => setErrors((n) => n + 1));
    return { current, secrets, errors, setCurrent };
  });
}

describe("environment secrets", () => {
  it("unlocks the environment the variables tab shows, keeping edits made while it reads", async () => {
    const store = new HeldStore({ "r-prod": "hunter2" });
    const { result } = mount(store, "prod");
    // An edit of the same environment while its secret is read.
    act(() =>
      result.current.setCurrent((m) => ({
        ...m,
        workspaces: m.workspaces.map((w) => ({
          ...w,
          environments: w.environments.map((e) => (e.id === "prod" ? { ...e, name: "Prod (renamed)" } : e)),
        })),
      })),
    );
    await act(async () => store.release());
    await waitFor(() =>
      expect(result.current.current.workspaces[0]!.environments[1]).toMatchObject({
        name: "Prod (renamed)",
        variables: [{ value: "hunter2", loaded: true }],
      }),
    );
  });

  it("gives a dynamic variable bound to another environment that environment's secrets, and rejects a failed read", async () => {
    const store = new HeldStore({ "r-prod": "hunter2" });
    const { result } = mount(store, null);
    const variables = result.current.secrets.variablesForEnvironment("w", "prod");
    await act(async () => store.release());
    expect((await variables).find((v) => v.name === "password")).toMatchObject({ value: "hunter2" });

    act(() =>
      result.current.setCurrent((m) => ({
        ...m,
        workspaces: m.workspaces.map((w) => ({
          ...w,
          environments: [...w.environments, { id: "locked", name: "L", variables: [secret("x", "x", "broken")] }],
        })),
      })),
    );
    const failing = expect(result.current.secrets.variablesForEnvironment("w", "locked")).rejects.toThrow("locked");
    await act(async () => store.release());
    await failing;
  });
});

describe("the variables tab's state", () => {
  it("starts afresh when the active workspace changes, and ignores a late change meant for the old one", () => {
    const { result, rerender } = renderHook(({ id }) => useVariablesTab(id), { initialProps: { id: "a" } });
    const draft = {
      id: "v",
      name: "drafted_in_a",
      enabled: true,
      sensitive: false,
      kind: "static",
      value: "",
    } as Variable;
    act(() => result.current[1]({ scope: "workspace", selectedId: "v", draft }));
    expect(result.current[0].draft).toBe(draft);
    const fromA = result.current[1];
    rerender({ id: "b" });
    expect(result.current[0]).toEqual({ scope: "effective", selectedId: null, draft: null });
    act(() => fromA((current) => ({ ...current, draft })));
    expect(result.current[0]).toEqual({ scope: "effective", selectedId: null, draft: null });
  });
});
