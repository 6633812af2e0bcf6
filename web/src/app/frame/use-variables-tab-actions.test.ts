import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { SecureValueCache } from "@/features/secure-store/secure-store";
import { UNLOCK_FAILED } from "@/features/workbench/operations/workspaces";
import { createWorkspace, type Environment, type Variable, type Workspace } from "@/model/workspace";
import { activeWorkspaceOf } from "./frame-context";
import { storeWith, useFakeFrame } from "./testing/fake-store";
import { HeldStore } from "@/features/workbench/testing/held-store";
import { DYNAMIC_SOURCE_UNSAVED, OBSOLETE_SECRET_FAILED, useVariablesTabActions } from "./use-variables-tab-actions";

const secret = (id: string, ref: string): Variable => ({
  id,
  name: id,
  enabled: true,
  sensitive: true,
  kind: "static",
  value: "",
  secretRef: ref,
  loaded: false,
});

function workspace(): Workspace {
  const environments: Environment[] = [
    { id: "dev", name: "Dev", variables: [] },
    { id: "prod", name: "Production", variables: [secret("password", "r-prod")] },
    { id: "locked", name: "Locked", variables: [secret("token", "broken")] },
  ];
  return { ...createWorkspace("W", "w"), activeEnvironmentId: "dev", environments };
}

function mount(store: HeldStore) {
  return renderHook(() => {
    const fake = useFakeFrame(storeWith(workspace()));
    const actions = useVariablesTabActions(fake.frame, new SecureValueCache(store));
    return { fake, actions };
  });
}

const active = (result: ReturnType<typeof mount>["result"]) => activeWorkspaceOf(result.current.fake.frame.store)!;

describe("variables tab actions", () => {
  it("chooses an environment once its secrets are read, applied to the workspace as it is by then", async () => {
    const store = new HeldStore({ "r-prod": "hunter2" });
    const { result } = mount(store);
    act(() => result.current.actions.chooseEnvironment("prod"));
    await waitFor(() => expect(store.held).toHaveLength(1));
    act(() => result.current.fake.frame.editActive((w) => ({ ...w, name: "Renamed while reading" })));
    await act(async () => store.release());
    const w = active(result);
    expect(w.activeEnvironmentId).toBe("prod");
    expect(w.name).toBe("Renamed while reading");
    expect(w.environments.find((e) => e.id === "prod")!.variables[0]).toMatchObject({ value: "hunter2", loaded: true });
    act(() => result.current.actions.chooseEnvironment("locked"));
    await waitFor(() => expect(store.held).toHaveLength(1));
    await act(async () => store.release());
    expect(result.current.fake.errors).toContain(UNLOCK_FAILED);
    expect(active(result).activeEnvironmentId).toBe("prod");
  });

  it("opens the tab on a selection or a draft and keeps what is not replaced", () => {
    const { result } = mount(new HeldStore({}));
    act(() => result.current.actions.open("workspace", { selectedId: "a" }));
    expect(active(result).ui).toMatchObject({
      variablesTabOpen: true,
      variablesTabActive: true,
      settingsTabActive: false,
    });
    expect(result.current.actions.tab).toMatchObject({ scope: "workspace", selectedId: "a", draft: null });
    act(() => result.current.actions.open("global"));
    expect(result.current.actions.tab).toMatchObject({ scope: "global", selectedId: "a" });
    act(() => result.current.actions.show("effective"));
    expect(result.current.actions.tab).toMatchObject({ scope: "effective", selectedId: null, draft: null });
    expect(result.current.fake.left).toBe(3);
  });

  it("makes a draft from a response value; a dynamic one needs a saved request", () => {
    const { result } = mount(new HeldStore({}));
    act(() => result.current.actions.createFromResponse({ name: "id", value: "42", dynamic: true, jsonPath: "$.id" }));
    expect(result.current.fake.errors).toEqual([DYNAMIC_SOURCE_UNSAVED]);
    act(() => result.current.actions.createFromResponse({ name: "id", value: "42", dynamic: false, jsonPath: "$.id" }));
    expect(result.current.actions.tab).toMatchObject({ scope: "workspace", draft: { kind: "static", value: "42" } });
  });

  it("deletes the secrets a list change leaves unused and says so when that fails; removing an environment shows all", async () => {
    const store = new HeldStore({}, true);
    const { result } = mount(store);
    act(() => result.current.actions.open("environment:prod"));
    act(() => result.current.actions.change.remove("prod"));
    expect(store.deleted).toEqual(["r-prod"]);
    expect(active(result).environments.map((e) => e.id)).toEqual(["dev", "locked"]);
    expect(result.current.actions.tab.scope).toBe("effective");
    await waitFor(() => expect(result.current.fake.errors).toContain(OBSOLETE_SECRET_FAILED));
  });
});
